#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <optional>
#include <stdexcept>
#include <string>

#include "devserver/JobIdSource.h"

namespace devserver::testing {
namespace {

// An agent linked before a restart remembers the ids it printed: the ids
// after the restart must all be new, counted from the clock or from the file.
TEST(JobIdSource, IdsAfterARestartAreNew) {
  QTemporaryDir directory;
  // A restart takes its time: the clock has moved on by then.
  qint64 milliseconds = 1'800'000'000'000;
  const auto clock = [&milliseconds] { return milliseconds += 5; };
  const std::optional<std::string> places[] = {std::nullopt, directory.filePath("ids").toStdString()};
  for (const std::optional<std::string>& file : places) {
    JobIdSource before(file, clock);
    const qint64 first = before.next();
    const qint64 last = before.next();
    EXPECT_EQ(last, first + 1);
    JobIdSource after(file, clock);
    EXPECT_GT(after.next(), last) << file.value_or("clock");
  }
  // Kept in a file, ids count from 1, as a developer reads them.
  const std::string fresh = directory.filePath("fresh").toStdString();
  EXPECT_EQ(JobIdSource(fresh).next(), 1);
}

TEST(JobIdSource, RefusesAFileThatHoldsNoId) {
  QTemporaryDir directory;
  QFile file(directory.filePath("ids"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a number\n");
  file.close();
  EXPECT_THROW(JobIdSource(file.fileName().toStdString()), std::runtime_error);
}

}  // namespace
}  // namespace devserver::testing
