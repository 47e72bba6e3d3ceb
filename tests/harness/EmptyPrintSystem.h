#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <optional>

namespace sendora::harness {

// A print system without a single queue, as a computer has that prints only
// to the printers CUPS finds on the network: a cupsd of its own beside the
// tests' one, configured as scripts/lib/test-cups.sh configures that one
// (same DNS-SD, no queue, no default), and named to the CUPS tools and to
// libcups of this test process and its children while it lives. Made before
// the test's first use of libcups, which keeps the server it first read, and
// before the printing that runs the tools, whose runner keeps the
// environment it was made with.
// Stopped and waited for, its folder removed and the tests' cupsd named
// again when it goes.
class EmptyPrintSystem {
 public:
  // Whether CUPS keeps the jobs that ended: as the tests' cupsd does, or
  // not at all (PreserveJobHistory No), as when it forgets them at MaxJobs.
  enum class History { kept, none };

  explicit EmptyPrintSystem(History history = History::kept);
  ~EmptyPrintSystem();
  EmptyPrintSystem(const EmptyPrintSystem&) = delete;
  EmptyPrintSystem& operator=(const EmptyPrintSystem&) = delete;

  // Running, and named to this process.
  bool isReady() const { return ready_; }

 private:
  bool start(History history);
  void name(bool ours);

  QTemporaryDir folder_;
  QProcess cupsd_;
  // The variables that name the tests' cupsd, as they were.
  std::array<std::optional<QByteArray>, 3> before_;
  bool ready_ = false;
};

}  // namespace sendora::harness
