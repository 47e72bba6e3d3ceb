#pragma once

#include <QString>
#include <QStringList>

namespace sendora::harness {

// A CUPS queue of one test's own on the test cupsd: made with lpadmin under
// a name no other test run uses, and removed with its jobs when it goes, so
// that two test runs on one machine never share it.
class TestQueue {
 public:
  // A raw queue whose name starts with `prefix`, printing to `device`.
  TestQueue(const QString& prefix, const QString& device);
  ~TestQueue();
  TestQueue(const TestQueue&) = delete;
  TestQueue& operator=(const TestQueue&) = delete;

  const QString& name() const { return name_; }
  // Whether lpadmin made the queue and it takes jobs.
  bool isReady() const { return ready_; }
  // Makes CUPS refuse new jobs for the queue (lp then fails), or take them again.
  bool acceptJobs(bool accept) const;
  // Queues `file` on this queue as somebody other than the agent would.
  bool print(const QString& file) const;
  // The titles of the jobs CUPS holds or has held on this queue, oldest
  // first, as their owner sees them.
  QStringList jobTitles() const;

 private:
  static bool run(const QString& program, const QStringList& arguments);

  QString name_;
  bool ready_ = false;
};

}  // namespace sendora::harness
