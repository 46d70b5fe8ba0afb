/*
 * Loads and saves INI tables as whole text files. Saving writes a temporary ".new" file, flushes
 * it and renames it over the target only after every earlier step succeeded; on any failure the
 * temporary file is removed.
 */
#include "updater/ini_text.h"

#include "foundation/exceptions.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/mem_ini_file.h"
#include "foundation/stream.h"
#include "foundation/sysutils.h"
#include "platform/native_file.h"

bool LoadIniFile(const std::string& path, TMemIniFile& ini) {
    if (path.empty() || !FileExistsUNC(path)) return false;
    try {
        TMemoryStream text;
        LoadFileToStream(path, text);
        // The table is filled only after the whole file was read, so a read error leaves it as it
        // was.
        ini.SetStrings(SplitTextLines(text.Text()));
        return true;
    } catch (const Exception& e) {
        GlobalLog(LL_ERROR, "LoadIniFile: cannot read " + path + ": " + e.message());
        return false;
    }
}

bool SaveIniFile(const std::string& path, const TMemIniFile& ini, uint32_t mode, uint32_t& error) {
    std::string text;
    for (const std::string& line : ini.GetStrings()) text += line + "\r\n";
    const std::string temp = path + ".new";
    error = 0;
    bool written = false;
    // Any leftover temporary file is removed before it is created again.
    NativeDeleteFile(LongPathName(temp));
    NativeHandle handle = NativeOpenFile(LongPathName(temp), NativeAccess::Write, true, &error);
    if (handle != kInvalidNativeHandle) {
        // The permissions are narrowed before the first byte is written.
        written = NativeSetPermissions(LongPathName(temp), mode, &error) &&
                  NativeWriteFile(handle, text.data(), text.size()) == static_cast<int64_t>(text.size()) &&
                  NativeFlushFile(handle);
        NativeCloseFile(handle);
    }
    // Each step runs only when the earlier ones succeeded; error stays 0 unless a call that was
    // given it reports a system error.
    written = written && NativeRenameFile(LongPathName(temp), LongPathName(path), true, &error);
    if (!written) {
        NativeDeleteFile(LongPathName(temp));
        return false;
    }
    // Flushes the folder so that the rename itself is kept on disk.
    NativeFlushDirectory(LongPathName(ExtractFilePath(path)));
    return true;
}
