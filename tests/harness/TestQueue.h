#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace sendora::harness {

// A CUPS queue of one test's own on the tests' cupsd: made with lpadmin under
// a name no other test run uses, and removed with its jobs when it goes, so
// that two test runs on one machine never share it.
class TestQueue {
 public:
  // How CUPS prints to the device: documents as they come (a raw queue), or
  // through a driverless queue, for which CUPS asks the IPP printer at the
  // device what it takes and converts documents to that.
  enum class Driver { raw, everywhere };

  // A queue whose name starts with `prefix`, printing to `device`.
  TestQueue(const QString& prefix, const QString& device, Driver driver = Driver::raw);
  ~TestQueue();
  TestQueue(const TestQueue&) = delete;
  TestQueue& operator=(const TestQueue&) = delete;

  const QString& name() const { return name_; }
  // Whether lpadmin made the queue, CUPS has made its driver when it has
  // one, and it takes jobs.
  bool isReady() const { return ready_; }
  // Makes CUPS refuse new jobs for the queue (lp then fails), or take them again.
  bool acceptJobs(bool accept) const;
  // Disables the queue as cupsdisable does (CUPS holds its jobs, and puts a
  // job it was printing back), or enables it again.
  bool enable(bool enabled) const;
  // Sets the queue's description (lpadmin -D), line breaks and all.
  bool describe(const QString& description) const;
  // Queues `copies` of `file` on this queue as somebody other than the agent
  // would; CUPS's number for the job, none when lp failed.
  std::optional<int> print(const QString& file, int copies = 1) const;
  // The titles of the jobs CUPS holds or has held on this queue, oldest
  // first, as their owner sees them.
  QStringList jobTitles() const;

 private:
  QString name_;
  bool ready_ = false;
};

}  // namespace sendora::harness
