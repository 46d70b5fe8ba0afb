/*
 * Builds the per-user temporary folder path and returns it only when NativeEnsurePrivateFolder
 * accepts the folder.
 */
#include "updater/user_temp.h"

#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "platform/native_file.h"
#include "platform/os_env.h"

std::string GetUserTempDir() {
    const std::string folder =
        IncludeTrailingPathDelimiter(TempFolder()) + "tolvik-" + std::to_string(CurrentUserId());
    std::string reason;
    // The check is made on the long form of the path, while the log and the result use the path as
    // built.
    if (!NativeEnsurePrivateFolder(LongPathName(folder), reason)) {
        GlobalLog(LL_ERROR, "GetUserTempDir: " + folder + " cannot be used: " + reason);
        return std::string();
    }
    return IncludeTrailingPathDelimiter(folder);
}
