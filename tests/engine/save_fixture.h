#pragma once
// The fixture of the save tests: the facade's save into a fresh destination folder below the test's folder, file
// items of given bytes, folders of given children, and the tree a save left.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/item_save.h"
#include "engine/params.h"
#include "engine/volume_item.h"
#include "tests/support/facade_operation_test.h"
#include "tests/support/fake_volumes.h"

namespace savetest {

namespace fs = std::filesystem;

constexpr int64_t MiB = 1048576;

inline std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

inline std::vector<uint8_t> Text(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A file item that records how it is read and when its kind is asked to act after the data.
class DataItem : public TFakeVolumeItem {
  public:
    // reportedSize below 0: the size of the data.
    DataItem(const std::string& name, std::vector<uint8_t> bytes, int64_t reportedSize = -1)
        : TFakeVolumeItem(name, false, nullptr,
                          reportedSize >= 0 ? reportedSize : static_cast<int64_t>(bytes.size()), "DataItem") {
        data = std::move(bytes);
    }
    int32_t readFileAt(void* buffer, int32_t count, int64_t offset) override {
        reads.emplace_back(count, offset);
        return TFakeVolumeItem::readFileAt(buffer, count, offset);
    }
    void PostSave(const std::string& fileName) override { postSaves.push_back(fileName); }

    std::vector<std::pair<int32_t, int64_t>> reads;
    std::vector<std::string> postSaves;
};

inline TFakeVolumeItem* Folder(const std::string& name, std::initializer_list<TVolumeItem*> children) {
    auto* folder = new TFakeVolumeItem(name, true, nullptr);
    for (TVolumeItem* child : children) folder->addChild(child);
    return folder;
}

// Every entry below root, relative, folders with "/" at the end.
inline std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).generic_string();
        out.insert(entry.is_directory() ? rel + "/" : rel);
    }
    return out;
}

class SaveTest : public FacadeOperationTest {
  public:
    void SetUp() override {
        FacadeOperationTest::SetUp();
        dest = folders.dir().path() + "/dest/";
        fs::create_directories(dest);
        facade->savePath = dest;
    }

    template <typename T>
    T* own(T* item) {
        owned.emplace_back(item);
        return item;
    }
    void select(std::initializer_list<TVolumeItem*> items) {
        list.clear();
        for (TVolumeItem* item : items) list.push(item);
    }
    TOperationResult save() {
        facade->doSave(&list);
        return facade->getOperationResult();
    }
    // A fresh destination folder below the test's folder.
    std::string newDestination(const std::string& name) {
        std::string path = folders.dir().path() + "/" + name + "/";
        fs::create_directories(path);
        facade->savePath = path;
        return path;
    }
    TSaveParams& saved() { return *facade->saveParams; }
    // The destination dest spelled as the program's folder templates spell it, with "\" delimiters behind the
    // system's part ("/root\quvex\Recovered\0\"): the save builds its paths with them.
    void useWindowsStyleDestination() { facade->savePath = folders.dir().path() + "\\dest\\"; }
    // Every line of the log that names the file has it as a native path.
    void expectNativeInTheLog(const std::string& name) {
        bool named = false;
        for (const std::string& line : logger.texts()) {
            if (line.find(name) == std::string::npos) continue;
            named = true;
            EXPECT_EQ(line.find('\\'), std::string::npos) << line;
        }
        EXPECT_TRUE(named) << name;
    }

    std::string dest;
    std::vector<std::unique_ptr<TVolumeItem>> owned;
    TVolumeItemList list;
};

}  // namespace savetest
