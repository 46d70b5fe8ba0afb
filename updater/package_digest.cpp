/*
 * Hashes the file's whole content with SHA-256 through Qt, reading it from the open QFile; returns
 * lower-case hex, or an empty string on failure.
 */
#include "updater/package_digest.h"

#include <QCryptographicHash>
#include <QFile>

#include "foundation/file_unc.h"
#include "platform/native_file.h"

std::string FileSha256Hex(const std::string& path) {
    QFile file(QString::fromStdString(NativePath(LongPathName(path))));
    if (!file.open(QIODevice::ReadOnly)) return std::string();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) return std::string();
    return hash.result().toHex().toStdString();
}
