/*
 * Downloads the update list, parses it as CSV and turns each data row into an entry, marking which
 * updates fit the installed product and which row is a newer full release. check drives the
 * sequence: it logs the product identity, downloads the list into a memory stream under size and
 * time limits, and hands the stream to readList. download, getProgress and cancelDownload share
 * the downloader member, which exists only while a transfer runs. Results build up in entries and
 * newReleaseEntry, and hasApplicableUpdates reads entries.
 */
#include "updater/updater.h"

#include <array>

#include "foundation/exceptions.h"
#include "foundation/logger.h"
#include "foundation/mem_ini_file.h"
#include "foundation/stream.h"
#include "updater/csv_parser.h"
#include "updater/log_text.h"

namespace {

enum Column { kType, kUpdateID, kVersion, kMinVersion, kURL, kSHA256, kColumnCount };
const char* const kColumnNames[kColumnCount] = {"type", "updateid", "version", "minversion", "url", "sha256"};
// A line of the list longer than this is cut in the log.
constexpr size_t kLoggedLineLimit = 1024;

// The field of a row at a column's position; a row too short for a required column raises.
const std::string& fieldAt(const std::vector<std::string>& fields, int position) {
    // A negative position means a column that is missing from the header. Otherwise the position
    // lies beyond a row that is too short, say url at position 7 in a row of 6 fields, and the
    // raise ends reading of the whole list.
    if (position < 0 || static_cast<size_t>(position) >= fields.size())
        throw EBadIndex("Bad index passed to vector get!");
    return fields[static_cast<size_t>(position)];
}

}  // namespace

TUpdater::~TUpdater() = default;

bool TUpdater::check() {
    // Stays false unless readList reaches its end; a raise partway through leaves in entries the
    // rows already made.
    bool succeeded = false;
    // The list's stream outlives every transfer into it (download releases the downloader first).
    TMemoryStream list;
    try {
        GlobalLog(LL_INFO, "TUpdater.check: updateID=" + updateID);
        GlobalLog(LL_INFO, "productVer=" + productVer.asString());
        GlobalLog(LL_INFO, "productStartFile=" + productStartFile);
        TDownloadLimits limits;
        limits.maxBytes = kMaxUpdateListBytes;
        limits.totalTimeoutSeconds = kUpdateListTimeoutSeconds;
        if (download(listURL, list, limits)) readList(list, succeeded);
        if (!succeeded) GlobalLog(LL_ERROR, "error loading update url");
    } catch (const Exception& e) {
        GlobalLog(LL_ERROR, "TUpdater.check: exception: " + e.message());
        succeeded = false;
    }
    // The reset happens on success and on failure, so once check returns, getProgress reports 0.0
    // and cancelDownload does nothing.
    downloader.reset();
    state = 0;
    return succeeded;
}

bool TUpdater::download(const std::string& url, TStream& target, const TDownloadLimits& limits) {
    struct Release {
        std::unique_ptr<TDownloader>& downloader;
        ~Release() { downloader.reset(); }
    };
    downloader = std::make_unique<TDownloader>(url, authUser, authPassword, &target, limits);
    // The guard resets downloader both on return and when runAndWait raises.
    Release release{downloader};
    state = 1;
    return downloader->runAndWait();
}

void TUpdater::readList(TStream& list, bool& succeeded) {
    list.SetPosition(0);
    TCsvParser parser;
    parser.setSource(list);
    if (!parser.nextRow()) return;
    const std::vector<std::string> header = parser.fields;
    std::array<int, kColumnCount> position;
    position.fill(-1);
    // The first header cell whose lower-case form matches a name takes that column, and later
    // duplicates are ignored. With the header URL,Type,UpdateID,Version,MinVersion, kURL gets 0
    // and kType gets 1.
    for (size_t i = 0; i < header.size(); ++i)
        for (int column = 0; column < kColumnCount; ++column)
            if (position[column] < 0 && LowerCaseAscii(header[i]) == kColumnNames[column])
                position[column] = static_cast<int>(i);
    // Only the five columns from type to url are required; without a sha256 column every entry
    // gets an empty hash.
    for (int column = kType; column <= kURL; ++column) {
        if (position[column] < 0) {
            // What came instead of a list (an error page, say), as far as it is text.
            GlobalLogf(LL_ERROR, "TUpdater.check: the list has no column %s; its first line: %s",
                       {kColumnNames[column], ReadableForLog(parser.currentLine, kLoggedLineLimit)});
            return;
        }
    }
    GlobalLog(LL_INFO, "header:");
    for (const std::string& name : header) GlobalLog(LL_INFO, ReadableForLog(name, kLoggedLineLimit));
    if (!productVerValid)
        GlobalLog(LL_ERROR, "TUpdater.check: the installed version is unknown, so no update is offered");

    // Each row as the entry it makes: its address without user information, nothing of the raw line.
    int row = 0;
    while (parser.nextRow()) {
        ++row;
        const std::vector<std::string>& f = parser.fields;
        // Five fields are the least the required columns need, though a required position may
        // still lie past this row's end.
        if (f.size() < 5) {
            GlobalLogf(LL_INFO, "TUpdater.check: row %d skipped (%d fields)",
                       {row, static_cast<int>(f.size())});
            continue;
        }
        std::string sha256;
        if (position[kSHA256] >= 0 && static_cast<size_t>(position[kSHA256]) < f.size()) sha256 = f[position[kSHA256]];
        entries.push_back(std::make_unique<TUpdateEntry>(fieldAt(f, position[kType]), fieldAt(f, position[kUpdateID]),
                                                         fieldAt(f, position[kVersion]),
                                                         fieldAt(f, position[kMinVersion]), fieldAt(f, position[kURL]),
                                                         sha256));
        TUpdateEntry& entry = *entries.back();
        // A row whose version equals its minimum version is a full release rather than an update
        // for a range of installed versions.
        if (TProductVersion::compare(entry.Version, entry.MinVersion) != 0) {
            entry.applicable = productVerValid && entry.canBeAppliedTo(updateID, productVer);
            GlobalLogf(LL_INFO, "TUpdater.check: row %d: %s, applicable=%d",
                       {row, ReadableForLog(entry.asString(), kLoggedLineLimit), entry.applicable ? 1 : 0});
        } else {
            GlobalLog(LL_INFO, "new release: " + ReadableForLog(entry.asString(), kLoggedLineLimit));
            // Only a newer release with the product's own update id is kept; when several rows
            // qualify, the last one read wins.
            if (productVerValid && entry.UpdateID == updateID &&
                TProductVersion::compare(entry.Version, productVer) > 0) {
                GlobalLog(LL_INFO, "setting newReleaseEntry to this release");
                newReleaseEntry = &entry;
            }
        }
    }
    succeeded = true;
}

bool TUpdater::hasApplicableUpdates() const {
    for (const auto& entry : entries)
        if (entry->applicable) return true;
    return false;
}

double TUpdater::getProgress() const { return downloader ? downloader->getProgress() : 0.0; }

void TUpdater::cancelDownload() {
    if (downloader) downloader->cancelAction();
}
