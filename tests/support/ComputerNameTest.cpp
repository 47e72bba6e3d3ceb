/*
 * Checks how a computer's name is taken from a machine-info file, with the system's host name as
 * the substitute. Each case writes a small file into a fresh folder and hands its path to the
 * function, so the machine's own file plays no part. Expected fallbacks are worked out at run
 * time, because the host name differs between machines.
 */
#include "support/ComputerName.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

using namespace sendora;

namespace {

// What the computer is called when the machine-info file names nothing.
QString hostName() {
  // The host name can itself be empty, and the fixed fallback name then takes its place.
  const QString name = QSysInfo::machineHostName();
  return name.isEmpty() ? QString(kFallbackComputerName) : name;
}

}  // namespace

TEST(ComputerName, ReadsThePrettyHostNameAsTheShellWouldElseTheHostName) {
  const struct {
    const char* name;
    QByteArray machineInfo;
    QString expected;
  } cases[] = {
      {"double quotes", "PRETTY_HOSTNAME=\"Anna's Mac\"\n", "Anna's Mac"},
      {"single quotes", "PRETTY_HOSTNAME='Office Mac'\n", "Office Mac"},
      {"escapes", "PRETTY_HOSTNAME=Office\\ \\\"Mac\\\"\n", "Office \"Mac\""},
      {"among other keys", "CHASSIS=laptop\nPRETTY_HOSTNAME=Lab\nDEPLOYMENT=office\n", "Lab"},
      {"an unmatched quote stays", "PRETTY_HOSTNAME=\"Lab\n", "\"Lab"},
      {"an empty name", "PRETTY_HOSTNAME=\n", hostName()},
      {"a key that only ends like it", "XPRETTY_HOSTNAME=Lab\n", hostName()},
      {"no such key", "CHASSIS=laptop\n", hostName()},
  };
  for (const auto& row : cases) {
    QTemporaryDir folder;
    QFile file(folder.filePath("machine-info"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(row.machineInfo);
    // Closing flushes QFile's buffer; before that the reader could find an empty file.
    file.close();
    EXPECT_EQ(computerName(file.fileName()), row.expected) << row.name;
  }
}

TEST(ComputerName, IsTheHostNameWithoutAMachineInfoFile) {
  QTemporaryDir folder;
  EXPECT_EQ(computerName(folder.filePath("missing")), hostName());
}
