/*
 * Tells whether a descriptor leads to the systemd journal, and marks line starts for text that
 * goes there. The two parts share no state: a caller asks the first, then sends its text through
 * the second, which passes the bytes on to another device.
 */
#include "app/JournalStream.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QList>

#include "app/EnvironmentVariable.h"

namespace sendora {
namespace {

constexpr auto kJournalStreamVariable = "JOURNAL_STREAM";

}  // namespace

bool isJournalStream(int descriptor) {
  const std::optional<QByteArray> value = environmentVariable(kJournalStreamVariable);
  if (!value) return false;
  const QList<QByteArray> parts = value->split(':');
  struct stat info {};
  if (parts.size() != 2 || ::fstat(descriptor, &info) != 0) return false;
  bool deviceRead = false;
  bool inodeRead = false;
  const qulonglong device = parts[0].toULongLong(&deviceRead);
  const qulonglong inode = parts[1].toULongLong(&inodeRead);
  // toULongLong gives 0 when it cannot parse, so without the two flags unreadable text would be
  // compared as device or inode 0.
  return deviceRead && inodeRead && device == info.st_dev && inode == info.st_ino;
}

PrefixedLines::PrefixedLines(QIODevice& target, QByteArray prefix) : target_(target), prefix_(std::move(prefix)) {
  open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 PrefixedLines::readData(char* /*data*/, qint64 /*size*/) { return -1; }

qint64 PrefixedLines::writeData(const char* data, qint64 size) {
  QByteArray lines;
  for (qint64 index = 0; index < size; ++index) {
    if (atLineStart_) lines += prefix_;
    lines += data[index];
    // Kept between calls, so a line written in pieces gets one prefix: "ab" and then "c\n" come
    // out as the prefix and "abc\n".
    atLineStart_ = data[index] == '\n';
  }
  // The caller counts its own bytes, so the added prefixes are left out of the result; a partial
  // write to the target counts as a failure.
  return target_.write(lines) == lines.size() ? size : -1;
}

}  // namespace sendora
