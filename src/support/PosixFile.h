#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>

// The loops every caller of read(2) and write(2) needs, the one way
// file-system failures are raised, and the one way a file the agent keeps is
// opened for reading.
namespace sendora::posixfile {

// Closes the descriptor it holds when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(Descriptor&&) = delete;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return fd_; }

 private:
  int fd_;
};

// The path of a file name as the file system spells it.
std::filesystem::path pathOf(const QString& name);

// Throws std::filesystem::filesystem_error for `path` with errno value `error`.
[[noreturn]] void raise(const char* what, const std::filesystem::path& path, int error);

// The failure of a file that is not a regular one (a FIFO, a device, a
// socket, a folder), told like an errno value.
std::error_code notRegularFile();

// Opens an existing file to read it: never through a symbolic link (ELOOP)
// and without waiting, since a FIFO in the file's place would block the
// open, and with it the agent, until a writer came. Anything but a regular
// file is refused: a folder with EISDIR, anything else with
// notRegularFile(). Throws filesystem_error `what`
// (ENOENT when there is no file); `status` then describes the file opened.
Descriptor openRegularFile(const char* what, const QString& path, struct stat& status);

// Looks at a file opened, before anything is read; throws to refuse it.
using FileCheck = std::function<void(const struct stat& status)>;

// The whole regular file, at most `limit` bytes of it (EFBIG beyond), or
// none when it does not exist. Throws filesystem_error `what` otherwise, or
// whatever `check` throws.
std::optional<QByteArray> readRegularFile(const char* what, const QString& path,
                                          qsizetype limit = std::numeric_limits<qsizetype>::max(),
                                          const FileCheck& check = {});

// Appends everything up to end of file to `content`, retrying interrupted
// reads. 0 when the end was reached, else the errno of the failure: EFBIG
// once more than `limit` bytes came, so that an outsized file is never read
// whole.
int readToEnd(int fd, QByteArray& content, qsizetype limit = std::numeric_limits<qsizetype>::max());

// Writes all of `bytes`, retrying interrupted and partial writes. 0 when all
// were written, else the errno of the failure (EIO for a file that takes
// nothing, which would otherwise loop forever).
int writeAll(int fd, const QByteArray& bytes);

// Whether `path` is a real directory (not a link to one) of this user whose
// mode has none of the bits `forbidden`.
bool isOwnDirectory(const QByteArray& path, mode_t forbidden = 0);

// What `code` says of a file a person put where the agent keeps one, as a
// clause: a symbolic link and a folder by name, else the system's words.
QString whatIsWrong(const std::error_code& code);

// The login name of `user`, or its number when it has none.
QString userName(uid_t user);

}  // namespace sendora::posixfile
