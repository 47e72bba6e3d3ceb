/*
 * Checks SoakJudge's job counts, its table of checks and the text form of its resources, without
 * CUPS or a running agent. One made-up service state serves the tests of counts and table; the
 * table test writes the two collected files itself, in place of collect, and varies only them from
 * case to case.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <sstream>

#include "harness/SoakJudge.h"

namespace sendora::harness {
namespace {

QJsonObject job(int id, const char* device, const QStringList& reports, bool delivered = true) {
  QJsonArray statuses;
  // The order matters: the last report decides the job's state.
  for (const QString& state : reports) statuses.append(QJsonObject{{"state", state}});
  return {{"jobId", id}, {"deviceId", device}, {"statuses", statuses}, {"delivered", delivered}};
}

// Two devices, the first revoked: one job done, one failed, one cut off by
// the revocation, one printing and one waiting on the second.
QJsonObject serviceState() {
  return {{"devices", QJsonArray{QJsonObject{{"deviceId", "d1"}, {"revoked", true}},
                                 QJsonObject{{"deviceId", "d2"}, {"revoked", false}}}},
          {"jobs", QJsonArray{job(1, "d1", {"printing", "done"}), job(2, "d1", {"failed"}), job(3, "d1", {"printing"}),
                              job(4, "d2", {"printing"}), job(5, "d2", {}, false)}}};
}

void write(const QString& path, const QString& text) {
  QFile file(path);
  // A failed assertion leaves only this helper; the calling test goes on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text.toUtf8());
}

TEST(SoakJudge, CountsEndedAndWaitingJobs) {
  // Jobs 1 to 3 have ended, the third through the revocation. Job 5 alone waits, as job 4 is
  // already delivered.
  EXPECT_EQ(SoakJudge::jobCounts(serviceState(), "d2"), std::make_pair(3, 1));
  EXPECT_EQ(SoakJudge::jobCounts(QJsonObject(), "d2"), std::make_pair(0, 0));
}

struct LedgerCase {
  const char* name;
  QString cupsJobs;
  QString ledger;
  // Failures expected from the ledger and CUPS rows alone; the test adds the one for descriptors.
  int failures;
};

class SoakJudgeTable : public ::testing::TestWithParam<LedgerCase> {};

// Three jobs submitted, all ended at the service; one done. The resources
// held still but for one descriptor more, which fails its row.
TEST_P(SoakJudgeTable, ChecksTheLedgerAgainstCups) {
  QTemporaryDir folder;
  // The names have to match those judge reads, or it would find no lines.
  write(folder.filePath("cups.csv"), GetParam().cupsJobs);
  write(folder.filePath("ledger.txt"), GetParam().ledger);
  SoakJudge::Run run;
  run.queue = "SendoraSoak";
  // One done, one failed and one cut make 3 - 1 - 1 - 1 = 0 jobs without an end, so that row
  // passes.
  run.submitted = 3;
  run.start = SoakJudge::resourcesFromText("20 5 0 0 1000");
  // 1050 is exactly the 5 % limit on 1000 and has to pass.
  run.end = SoakJudge::resourcesFromText("21 5 0 0 1050");
  std::ostringstream out;
  EXPECT_EQ(SoakJudge::judge(serviceState(), run, folder.path(), out), GetParam().failures + 1) << out.str();
  // Pins the layout too: 35 characters padded to 52, then 7 padded to 16, leave 26 spaces between.
  EXPECT_NE(out.str().find("open file descriptors (start → end)                          20 → 21  ✗"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("RSS in KiB (at most 5 % more) (start → end)              1000 → 1050  ✓"),
            std::string::npos)
      << out.str();
}

// In the order completed, ledger, ended, the cases give 1 ≤ 1 ≤ 1, 1 ≤ 1 ≤ 2, 2 ≤ 1 ≤ 2, 1 ≤ 2 ≤ 1
// and 0 ≤ 0 ≤ 0. The third and fourth break the chain; the last keeps it but has 1 job done
// against 0 completed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoakJudgeTable,
    ::testing::Values(LedgerCase{"EachPrintedOnce", "7,completed\n", "1 true\n", 0},
                      LedgerCase{"WithdrawnBeforeItPrinted", "7,completed\n8,canceled\n", "1 true\n", 0},
                      LedgerCase{"PrintedTwice", "7,completed\n8,completed\n", "1 true\n", 1},
                      LedgerCase{"HandedOverWithoutACupsJob", "7,completed\n", "1 true\n2 true\n", 1},
                      LedgerCase{"DoneWithoutACompletedCupsJob", "", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoakJudge, ResourcesReadAsTheyAreWritten) {
  // Five different values, so that two swapped fields show in the text.
  const SoakJudge::Resources resources{21, 5, 1, 0, 34500};
  EXPECT_EQ(SoakJudge::resourcesText(SoakJudge::resourcesFromText(SoakJudge::resourcesText(resources))),
            "21 5 1 0 34500");
}

}  // namespace
}  // namespace sendora::harness
