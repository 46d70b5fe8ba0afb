// GrabVideoFrame: the first frame of a video through the external video tool.
//
// The tool gets the command line "<tool> -i <file> -vframes 1 -ss 0 -f image2 -" as an argument
// vector: the file's path arrives as one argument whatever blanks, quotes or shell characters it holds. A
// relative path is given as "./path", so that a name beginning with "-" or holding "name:" is never taken for
// an option or for one of the tool's protocols. The tool's error output is discarded, its standard output is
// read into memory up to kVideoToolOutputCap, and past kVideoToolTimeLimitMs it is killed and reaped.
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "foundation/stream.h"
#include "frontend/thumbs/thumb_generator.h"
#include "platform/native_file.h"
#include "platform/process.h"

namespace {

std::string fileArgument(const std::string& fileName) {
    std::string native = NativePath(fileName);
    if (!native.empty() && native[0] != '/') native = "./" + native;
    return native;
}

}  // namespace

void GrabVideoFrame(const std::string& fileName, QImage& picture) {
    picture = QImage();
    const std::string tool = FindResourceFile("ffmpeg", "", "tools");
    if (tool.empty()) return;
    const std::vector<std::string> argv = {NativePath(tool), "-i",    fileArgument(fileName), "-vframes", "1",
                                           "-ss",            "0",     "-f",                   "image2",   "-"};
    TCapturedOutput run;
    std::string error;
    if (!ProcessLauncher().capture(argv, TCaptureLimits{kVideoToolTimeLimitMs, kVideoToolOutputCap}, run, error)) {
        GlobalLogf(LL_ERROR, "GrabVideoFrame: cannot start %s: %s", {argv[0], error});
        return;
    }
    if (run.timedOut)
        GlobalLogf(LL_WARNING, "GrabVideoFrame: the video tool was stopped after %d ms", {kVideoToolTimeLimitMs});
    if (run.capped) {
        GlobalLogf(LL_WARNING, "GrabVideoFrame: the video tool wrote more than %u bytes and was stopped",
                   {kVideoToolOutputCap});
        return;
    }
    if (run.output.empty()) return;
    TMemoryStream buffer;
    buffer.WriteBuffer(run.output.data(), static_cast<int64_t>(run.output.size()));
    run.output.clear();
    run.output.shrink_to_fit();
    buffer.Seek(0, soFromBeginning);
    DecodeThumbnailImage(kReadHintJPEG, "", buffer, picture);
}
