#include "updater/controller.h"

#include <limits>

#include "foundation/command_line.h"
#include "foundation/datetime.h"
#include "foundation/file_unc.h"
#include "foundation/format.h"
#include "foundation/language.h"
#include "foundation/log_startup.h"
#include "foundation/logger.h"
#include "foundation/mem_ini_file.h"
#include "foundation/os_environment.h"
#include "foundation/sysutils.h"
#include "frontend/qt/dialog_service.h"
#include "updater/address_text.h"
#include "updater/date_text.h"
#include "updater/ini_text.h"

TController* control = nullptr;

namespace {

constexpr const char* kUpdateLogFileName = "tolvik_update_log.txt";
constexpr int kUsageColumn = 40;

void plainBox(const std::string& text) {
    DialogService().messageBox(nullptr, {TMsgDlgType::Information, "tolvik", text, {}});
}

// A decimal integer that fits 32 bits; -1 for anything else.
int32_t decimalOrMinusOne(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size() || text.size() - i > 10) return -1;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min()) return -1;
    return static_cast<int32_t>(value);
}

// A boolean of the hand-over file: true when its value begins with "1"; empty or missing gives the default.
bool handOverBool(const TMemIniFile& ini, const char* key, bool def) {
    const std::string value = ini.ReadString("main", key, "");
    return value.empty() ? def : value[0] == '1';
}

}  // namespace

TController::TController(std::unique_ptr<TUpdateSettings> store) : settings(std::move(store)) {
    continueWithUpdateEntry = -1;
    TDateTimeFormats& formats = DateTimeFormats();
    formats.shortDateFormat = "mm-dd-yyyy";
    formats.dateSeparator = '-';
    formats.shortTimeFormat = "hh:nn:ss";
    formats.timeSeparator = ':';
    GlobalLog(LL_INFO, "UTC now: " + DateTimeToStr(NowUTC()));
    updater = std::make_unique<TUpdater>();
    mode.clear();
    interactive = false;
    restartProduct = true;
    gui = true;
    if (!settings) settings = TUpdateSettings::CreateForProgram();
    parseCommandLine();
    ProcessUpdateComFile();
    readSettings();
    if (mode == "-checknewrelease") askNewRelease();
    if (!interactive) gui = false;
}

TController::~TController() = default;

std::string TController::getProgramVersion() { return "v1.0.2.4" + Format(" r%s", {"7664:7665"}); }

std::string TController::usageText() {
    static const char* const kOptions[][2] = {
        {"-help", "show this help"},
        {"-v", "enable verbose output"},
        {"-interactive", "enable user interaction (disabled by default)"},
        {"-lang [locale]", "force using language with locale (en, de, jp, etc.)"},
        {"-update [installpath] [startfile]",
         "check for updates and apply them, restart startfile. Both parameters must be absolute pathes."},
        {"-checknewrelease", "check for new release and show release details in web browser"},
    };
    const char cr = '\r';
    std::string text = "Program version " + getProgramVersion() + cr;
    text += "Usage: " + ExtractFileName(GetExecutableFileName()) + " [MESSAGE]" + cr;
    text += std::string("MESSAGE PARAMETERS:") + cr;
    for (const auto& option : kOptions) text += PadRightUTF8(std::string("  ") + option[0], kUsageColumn, ' ') + option[1] + cr;
    return text;
}

void TController::parseCommandLine() {
    const std::vector<std::string>& all = CommandLineArgs();
    const std::vector<std::string> args(all.size() > 1 ? all.begin() + 1 : all.end(), all.end());
    for (size_t i = 0; i < args.size(); ++i) {
        try {
            i = parseArgument(args, i);
        } catch (const std::exception&) {
            plainBox("wrong parameter: " + args[i]);
        }
    }
    const std::string& installPath = updater->productInstallPath;
    if (continueWithUpdateEntry >= 0 && !installPath.empty() && DirectoryExistsUNC(installPath))
        AddTextFileLogSink(IncludeTrailingPathDelimiter(installPath) + kUpdateLogFileName, true, true);
}

size_t TController::parseArgument(const std::vector<std::string>& args, size_t i) {
    const std::string& arg = args[i];
    const bool hasNext = i + 1 < args.size();
    if (arg == "-help") {
        const std::string usage = usageText();
        plainBox(usage);
        GlobalLog(LL_INFO, usage);
    } else if (arg == "-v") {
        if (TLogger* logger = GetLogger()) logger->setLevel(LL_DEBUG);
    } else if (arg == "-lang") {
        if (hasNext) ++i;
    } else if (arg == "-interactive") {
        interactive = true;
    } else if (arg == "-update") {
        if (i + 2 >= args.size()) {
            plainBox("updater error: need parameters");
            return i;
        }
        updater->productInstallPath = args[i + 1];
        updater->productStartFile = args[i + 2];
        i += 2;
        if (!DirectoryExistsUNC(updater->productInstallPath)) {
            plainBox("updater error: product install path does not exist");
        } else if (!DirectoryExistsUNC(updater->productStartFile) && !FileExistsUNC(updater->productStartFile)) {
            plainBox("updater error: product start file does not exist");
        } else {
            mode = "-update";
            interactive = true;
        }
    } else if (arg == "-checknewrelease") {
        mode = "-checknewrelease";
    } else if (arg == "-cont") {
        if (hasNext) continueWithUpdateEntry = decimalOrMinusOne(args[++i]);
    } else {
        plainBox("unknown message (" + arg + ")");
    }
    return i;
}

void TController::readSettings() {
    updater->updateID = settings->readString(kSettingUpdateID);
    updater->listURL = settings->readString(kSettingUpdateURL);
    updater->authUser = settings->readString(kSettingUpdateURLUser);
    updater->authPassword = settings->readString(kSettingUpdateURLPass);
    // The version of the installation this run updates (the shipped one without "-update").
    const std::string version = settings->installedVersion(updater->productInstallPath);
    try {
        updater->productVer = TProductVersion(version);
        updater->productVerValid = true;
    } catch (const Exception& e) {
        GlobalLog(LL_ERROR, "TController: the stored ProductVersion \"" + version + "\" is no version (" + e.message() +
                                "); no update is offered");
        updater->productVer = TProductVersion();
        updater->productVerValid = false;
    }
}

void TController::askNewRelease() {
    if (!updater->check() || updater->newReleaseEntry == nullptr) return;
    const TUpdateEntry& release = *updater->newReleaseEntry;
    TProductVersion ignored;
    try {
        ignored = TProductVersion(settings->readString(kSettingUpdateIgnoreRelease));
    } catch (const Exception& e) {
        GlobalLog(LL_ERROR, "TController: the stored UpdateIgnoreRelease is no version: " + e.message());
    }
    if (TProductVersion::compare(release.Version, ignored) <= 0) return;
    const std::string version = release.Version.asString();
    TMessageBoxRequest box;
    box.type = TMsgDlgType::Confirmation;
    box.title = translate("update_newreleaseheader");
    box.text = translatef("update_newreleasetext", {version});
    // "Later" is the box's cancel button, so that closing the box answers like it and asks again next time.
    box.buttons = {{mrYes, translate("update_yes")}, {mrNo, translate("update_no")}, {mrCancel, translate("update_nolater")}};
    const int answer = DialogService().messageBox(nullptr, box);
    if (answer == mrYes) {
        // The address comes from the network: only a web address goes to the browser, never a local file.
        if (IsWebAddress(release.URL)) Launchwebbrowser(release.URL, true);
        else GlobalLog(LL_ERROR, "TController: the release address is no web address: " + AddressForLog(release.URL));
    } else if (answer == mrNo) {
        settings->writeString(kSettingUpdateIgnoreRelease, version);
        settings->save();
    }
}

bool TController::ProcessUpdateComFile() {
    const std::string path = TUpdater::HandOverFilePath();
    if (path.empty() || !FileExistsUNC(path)) {
        GlobalLogf(LL_INFO, "TUpdater.ProcessUpdateComFile: comFile=%s does not exist", {path});
        return false;
    }
    GlobalLogf(LL_INFO, "TUpdater.ProcessUpdateComFile: comFile=%s found", {path});
    bool processed = false;
    try {
        TMemIniFile ini;
        LoadIniFile(path, ini);
        if (handOverBool(ini, "signalback_packageUpdateSuccess", false)) {
            restartProduct = handOverBool(ini, "signalback_restartProductStartFile", false);
            const std::string id = ini.ReadString("main", "updateID", "wrong");
            const std::string version = ini.ReadString("main", "productVersionAfterUpdate", "");
            // The installation that the package updated, which need not be this run's.
            const std::string installPath = ini.ReadString("main", "productInstallPath", "");
            std::string productID = settings->readString(kSettingUpdateID);
            if (productID.empty()) productID = "-";
            TProductVersion parsed;
            if (productID == id && !version.empty()) {
                if (!TProductVersion::TryParse(version, parsed)) {
                    GlobalLog(LL_ERROR, "TUpdater.ProcessUpdateComFile: \"" + version + "\" is no version; not stored");
                } else {
                    GlobalLogf(LL_INFO, "TUpdater.ProcessUpdateComFile: update package signal is set. Version will be set to %s.",
                               {version});
                    processed = settings->recordInstalledVersion(installPath, version);
                }
            }
        }
    } catch (const Exception&) {
    }
    if (processed) {
        GlobalLog(LL_INFO, "TUpdater.ProcessUpdateComFile: deleting updateComFile");
        DeleteFileUNC(path);
    }
    return true;
}
