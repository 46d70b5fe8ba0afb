/*
 * Assembles the about box's version text from the [version] settings and the build marks.
 */
#include "frontend/version.h"

#include "frontend/config.h"

namespace {

// Without a loaded configuration each part takes its default.
int64_t versionPart(const char* key, int64_t def) {
    const TConfig* config = GetConfig();
    return config ? config->readInt64("version", key, def) : def;
}

}  // namespace

std::string GetVersionText(bool withRevision) {
    std::string text = std::to_string(versionPart("major", 1)) + "." + std::to_string(versionPart("minor", 0)) + "." +
                       std::to_string(versionPart("build", 0));
    if (withRevision) text += "." + std::to_string(versionPart("revision", 1)) + " (r" + kBuildStamp + ")";
    text += std::string(" - ") + kBuildDate;
    // For example, major 1, minor 0, build 0 starts the text as "1.0.0".
    if (text.size() > 255) text.resize(255);
    return text;
}
