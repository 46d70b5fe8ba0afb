#pragma once
// TMimeTypes: the registry of every file type the carver can produce. Each distinct MIME name gets a 16-bit id
// (0, 1, 2 ... in order of first registration), its extension, its icon name, its description for a person
// ("JPEG image") and the analyser that produces it; a wildcard expression turns into the list of matching ids,
// which is the user's file-type filter.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base_object.h"

class TStreamAnalyser;

class TMimeType : public TBaseObject {
public:
    TMimeType(std::string mime, std::string ext, std::string icon, uint16_t id, TStreamAnalyser* analyser,
              std::string descr = std::string())
        : TBaseObject("TMimeType"),
          mime(std::move(mime)),
          ext(std::move(ext)),
          icon(std::move(icon)),
          descr(std::move(descr)),
          id(id),
          analyser(analyser) {}

    std::string mime;
    std::string ext;   // without the dot; may be empty
    std::string icon;
    std::string descr;  // may be empty
    uint16_t id;       // index in the table
    TStreamAnalyser* analyser;  // the producer; not owned
};

class TMimeTypes : public TBaseObject {
public:
    static constexpr size_t kMaxTypes = 65536;

    TMimeTypes();
    ~TMimeTypes() override;

    // A name already registered only gets the new analyser (the analyser registered last owns the name; id,
    // extension, icon and description of the first registration stay). Otherwise a new type gets the next id.
    // Returns false (logged) when all 65536 ids are taken.
    bool addMimeType(const std::string& mime, const std::string& ext, TStreamAnalyser* analyser,
                     const std::string& icon, const std::string& descr = std::string());
    // The registered extension, icon name or description; empty for a name never registered.
    std::string getExtension(const std::string& mime) const;
    std::string getIcon(const std::string& mime) const;
    std::string getDescription(const std::string& mime) const;
    TMimeType* findByName(const std::string& mime) const;
    TMimeType* findById(uint16_t id) const;
    // ids := the ids, ascending, of every type whose name the wildcard expression accepts. A malformed
    // expression raises WildcardException and leaves ids as they were.
    void getMatchingIds(const std::string& expression, std::vector<uint16_t>& ids) const;
    int getCount() const { return static_cast<int>(types_.size()); }

private:
    std::vector<std::unique_ptr<TMimeType>> types_;  // index = id
    std::map<std::string, TMimeType*> byName_;
};
