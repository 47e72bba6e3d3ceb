/*
 * Checks the two text parsers that follow a print job: one takes the new job's id from the
 * submission output, the other looks for an id in a job listing.
 */
#include <gtest/gtest.h>

#include <QString>
#include <optional>
#include <tuple>
#include <vector>

#include "printing/JobLines.h"

using namespace sendora;

TEST(JobID, FindsTheFirstAcceptableRequestLine) {
  // An id counts only as the queue name, a hyphen and digits that are not all zero, so OfficeB-3
  // fails for Office while 007 keeps its zeros. An unusable request line is passed over: the row
  // with an empty id and Office-0 goes on to Office-9.
  const std::vector<std::tuple<QString, QString, std::optional<QString>>> cases{
      {"request id is Office-42 (1 file(s))\n", "Office", "Office-42"},
      {"lp: warning\nrequest id is Office-7 (1 file(s))\n", "Office", "Office-7"},
      {"request id is Office-007\n", "Office", "Office-007"},
      {"request id is Office-\n", "Office", std::nullopt},
      {"request id is Office-4x\n", "Office", std::nullopt},
      {"request id is Office-000\n", "Office", std::nullopt},
      {"request id is OfficeB-3\n", "Office", std::nullopt},
      {"request id is \nrequest id is Office-0\nrequest id is Office-9\n", "Office", "Office-9"},
      {"request id is Front-Desk-12 (1 file(s))", "Front-Desk", "Front-Desk-12"},
      {"  request id is Office-1\n", "Office", std::nullopt},
  };
  for (const auto& [output, queue, expected] : cases) {
    EXPECT_EQ(printerparsing::jobID(output, queue), expected) << output.toStdString();
  }
}

TEST(NamesJob, MatchesTheFirstWordOfALineExactly) {
  // The tab before Office-9 is skipped when the first word is taken; root is present but comes
  // second, so it must not match.
  const QString list = "Office-7   root  1024  Wed\nOffice-70  root  1024  Wed\n\tOffice-9 x\n";
  EXPECT_TRUE(printerparsing::namesJob(list, "Office-7"));
  EXPECT_TRUE(printerparsing::namesJob(list, "Office-9"));
  EXPECT_FALSE(printerparsing::namesJob(list, "Office-8"));
  EXPECT_FALSE(printerparsing::namesJob(list, "root"));
}
