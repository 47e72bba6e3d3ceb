#include "harness/FileOpenings.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <cstddef>

namespace sendora::harness {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

FileOpenings::FileOpenings(const QString& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ >= 0 && ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_OPEN) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FileOpenings::~FileOpenings() {
  if (fd_ >= 0) ::close(fd_);
}

QStringList FileOpenings::take() {
  QStringList names;
  alignas(inotify_event) char buffer[kBufferSize];
  ssize_t count = 0;
  while ((count = ::read(fd_, buffer, sizeof buffer)) > 0) {
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // The folder's own opening comes without a name.
      if (event->len > 0) names << QFile::decodeName(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return names;
}

}  // namespace sendora::harness
