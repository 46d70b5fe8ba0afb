// quvex under a file-size limit: the program's own start-up (TQuvexStartup), then what a person does with it,
// a backup of a medium into an image file and a photo recovery of a card, each box answered with its first
// button and written to standard output. The frontend's file-size test runs it as a process of its own. The
// limit is lowered here, before the start-up, as `prlimit --fsize` lowers it on a running program: with
// SIGXFSZ at its default, whatever the start-up makes of it.
//
//   quvex_limit_run <program folder> <limit in bytes> <medium image> <backup image> <card image>
//
// Standard output: one record per box, "box <type>\n<text>\n" followed by a line "--". Exit status 0 when
// both ran to their ends, 2 when the start-up stopped or an image did not open; a signal that ended the
// process is its own.

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "disk/win_disk_manager.h"
#include "foundation/os_environment.h"
#include "frontend/forms/main_form.h"
#include "frontend/forms/menu_form.h"
#include "frontend/qt/dialog_service.h"
#include "frontend/startup.h"

namespace {

// Answers every box with its first button (OK where it has none) and every file dialog as cancelled, and
// writes each box out at once: a process that dies meanwhile has told what it showed.
class AnsweringDialogs final : public IDialogService {
  public:
    int messageBox(QWidget*, const TMessageBoxRequest& request) override {
        std::printf("box %d\n%s\n--\n", static_cast<int>(request.type), request.text.c_str());
        std::fflush(stdout);
        return request.buttons.empty() ? mrOK : request.buttons.front().result;
    }
    std::string openFile(QWidget*, const TFileDialogRequest&) override { return {}; }
    std::string saveFile(QWidget*, const TFileDialogRequest&) override { return {}; }
    std::string chooseFolder(QWidget*, const TFileDialogRequest&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs(
            "usage: quvex_limit_run <program folder> <limit> <medium image> <backup image> <card image>\n",
            stderr);
        return 2;
    }
    const std::string folder = argv[1];
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(std::strtoull(argv[2], nullptr, 10));
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || std::signal(SIGXFSZ, SIG_DFL) == SIG_ERR) return 2;

    OverrideExecutableFileName(folder + "/quvex");
    AnsweringDialogs dialogs;
    SetDialogService(&dialogs);
    TQuvexStartup program({folder + "/quvex", "-lang", "en"});
    if (!program.start()) return 2;
    // A machine without drives: the program's own looks at the media read none of this one's.
    std::filesystem::create_directories(folder + "/machine/sys/block");
    std::filesystem::create_directories(folder + "/machine/dev");
    MainForm->diskManager = std::make_unique<TWinDiskManager>(
        BlockDeviceRoots{folder + "/machine/sys", folder + "/machine/dev", "/proc/self/mountinfo"});

    TDiskManager& manager = *MainForm->diskManager;
    TDisk* medium = manager.addImageDisk(argv[3], false, false);
    if (medium == nullptr) return 2;
    MenuForm->BitBtnBackupMediaClick();
    MenuForm->StartBackup(medium, argv[4]);

    TDisk* card = manager.addImageDisk(argv[5], true, false);
    if (card == nullptr) return 2;
    MenuForm->BitBtnRecoverPhotosClick();
    MenuForm->startAction(card);

    program.finish();
    SetDialogService(nullptr);
    return 0;
}
