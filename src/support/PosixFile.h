#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <filesystem>

// The loops every caller of read(2) and write(2) needs, and the one way
// file-system failures are raised.
namespace sendora::posixfile {

// The path of a file name as the file system spells it.
std::filesystem::path pathOf(const QString& name);

// Throws std::filesystem::filesystem_error for `path` with errno value `error`.
[[noreturn]] void raise(const char* what, const std::filesystem::path& path, int error);

// Appends everything up to end of file to `content`, retrying interrupted
// reads. 0 when the end was reached, else the errno of the failure.
int readToEnd(int fd, QByteArray& content);

// Writes all of `bytes`, retrying interrupted and partial writes. 0 when all
// were written, else the errno of the failure (EIO for a file that takes
// nothing, which would otherwise loop forever).
int writeAll(int fd, const QByteArray& bytes);

// Whether `path` is a real directory (not a link to one) of this user whose
// mode has none of the bits `forbidden`.
bool isOwnDirectory(const QByteArray& path, mode_t forbidden = 0);

}  // namespace sendora::posixfile
