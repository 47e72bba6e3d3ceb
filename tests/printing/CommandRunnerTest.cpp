#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>

#include "Await.h"
#include "printing/PrintingRecords.h"
#include "printing/ProcessCommandRunner.h"
#include "support/Cancelled.h"
#include "support/PosixClock.h"

using namespace sendora;
using namespace std::chrono_literals;
using sendora::testing::await;

namespace {

constexpr auto kShell = "/bin/sh";

CommandResult runShell(const QString& script, std::stop_token token = {}) {
  ProcessCommandRunner runner;
  return await(runner.run(kShell, {"-c", script}, token));
}

bool processExists(pid_t pid) { return ::kill(pid, 0) == 0; }

// Blocks SIGTERM and SIGINT and ignores SIGHUP in the test process while it
// lives, the way an agent that handles them on its event loop does.
class SignalsHeldBack {
 public:
  SignalsHeldBack() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &previousHangUp_);
  }
  ~SignalsHeldBack() {
    ::sigaction(SIGHUP, &previousHangUp_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

 private:
  sigset_t previousMask_;
  struct sigaction previousHangUp_ {};
};

// Cancels a child that runs `script` until it is ended, and checks that it is
// gone.
void expectCancellationEndsTheChild(const QString& script = "exec sleep 60",
                                    ProcessCommandRunner runner = ProcessCommandRunner()) {
  QTemporaryDir directory;
  const QString pidFile = directory.filePath("pid");
  std::stop_source stop;
  auto running = runner.run(kShell, {"-c", QString("echo $$ > %1; %2").arg(pidFile, script)}, stop.get_token());
  while (!QFile(pidFile).exists() || QFile(pidFile).size() == 0) {
    await(PosixClock::continuous().sleep(0.01, {}));
  }
  QFile file(pidFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const pid_t pid = file.readAll().trimmed().toInt();
  ASSERT_TRUE(processExists(pid));

  stop.request_stop();
  EXPECT_THROW(await(std::move(running)), Cancelled);
  EXPECT_FALSE(processExists(pid));  // terminated and reaped, not a zombie
}

}  // namespace

TEST(ProcessCommandRunner, MergesOutputAndErrorInPipeOrder) {
  const CommandResult result = runShell("echo one; echo two >&2; echo three");
  EXPECT_EQ(result, (CommandResult{0, "one\ntwo\nthree\n"}));
}

TEST(ProcessCommandRunner, NonZeroExitIsAResult) {
  EXPECT_EQ(runShell("echo failing; exit 1"), (CommandResult{1, "failing\n"}));
}

// A child ended by a signal may have done part of its work: it must not
// read as one that exited with that number.
TEST(ProcessCommandRunner, TellsASignalFromAnExitStatus) {
  struct Case {
    const char* script;
    CommandResult expected;
  };
  const Case cases[] = {
      {"exit 9", CommandResult{9, {}}},
      {"kill -KILL $$", CommandResult{-1, {}, SIGKILL}},
      // Ended with a core dump: still a signal.
      {"ulimit -c 0; kill -SEGV $$", CommandResult{-1, {}, SIGSEGV}},
  };
  for (const Case& c : cases) {
    const CommandResult result = runShell(c.script);
    EXPECT_EQ(result, c.expected) << c.script;
    EXPECT_FALSE(result.succeeded()) << c.script;
  }
}

TEST(ProcessCommandRunner, ReplacesInvalidUtf8) {
  EXPECT_EQ(runShell(R"(printf 'a\377b\303')").output, QString("a\uFFFDb\uFFFD"));
}

TEST(ProcessCommandRunner, ChildSeesCLocaleAndInheritedVariables) {
  qputenv("LANG", "de_DE.UTF-8");
  qputenv("LC_ALL", "de_DE.UTF-8");
  qputenv("LANGUAGE", "de");
  qputenv("SENDORA_RUNNER_PROBE", "inherited value");
  qputenv("SENDORA_RUNNER_BYTES", "caf\xe9");  // not UTF-8: must arrive byte for byte
  const CommandResult result =
      runShell(R"(printf '%s|%s|%s|%s|' "$LC_ALL" "$LANG" "$LANGUAGE" "$SENDORA_RUNNER_PROBE"; )"
               R"(printf '%s' "$SENDORA_RUNNER_BYTES" | od -An -tx1 | tr -d ' \n')");
  EXPECT_EQ(result.output, "C|C|de|inherited value|636166e9");
}

TEST(ProcessCommandRunner, ArgumentsReachTheChildUnexpanded) {
  ProcessCommandRunner runner;
  const CommandResult result =
      await(runner.run(kShell, {"-c", R"(printf '[%s]' "$@")", "sh", "two words", "$HOME", "-t", "'q'"}, {}));
  EXPECT_EQ(result.output, "[two words][$HOME][-t]['q']");
}

TEST(ProcessCommandRunner, CollectsMoreThanAPipeBufferOfOutput) {
  const CommandResult result = runShell("head -c 3000000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output.size(), 3000000);
}

TEST(ProcessCommandRunner, CancellationTerminatesAndReapsTheChildFirst) { expectCancellationEndsTheChild(); }

// Once the agent handles SIGTERM and SIGINT on its event loop, it blocks
// them; its children must not inherit that, nor ignored signals.
TEST(ProcessCommandRunner, ChildStartsWithNoBlockedOrIgnoredSignals) {
  const SignalsHeldBack held;
  ProcessCommandRunner runner;
  const CommandResult result = await(runner.run("/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}, {}));
  const QStringList lines = result.output.split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << result.output.toStdString();
  // Signals 1 to 31; the C library keeps a few real-time ones for itself.
  constexpr qulonglong kStandardSignals = 0x7fffffff;
  for (const QString& line : lines) {
    EXPECT_EQ(line.section(u'\t', 1).toULongLong(nullptr, 16) & kStandardSignals, 0u) << line.toStdString();
  }
}

TEST(ProcessCommandRunner, CancellationEndsAChildWhileTheAgentBlocksSigterm) {
  const SignalsHeldBack held;
  expectCancellationEndsTheChild();
}

// The shell's own children (each short sleep) ignore SIGTERM as well and
// outlive it briefly; the run does not wait for them.
TEST(ProcessCommandRunner, CancellationKillsAChildThatIgnoresSigterm) {
  QElapsedTimer elapsed;
  elapsed.start();
  expectCancellationEndsTheChild("trap '' TERM; while :; do sleep 0.05; done", ProcessCommandRunner(200ms));
  EXPECT_LT(elapsed.elapsed(), 2000);
}

TEST(ProcessCommandRunner, AlreadyCancelledTokenStartsNothing) {
  QTemporaryDir directory;
  const QString marker = directory.filePath("started");
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(runShell(QString("touch %1").arg(marker), stop.get_token()), Cancelled);
  EXPECT_FALSE(QFile::exists(marker));
}

TEST(ProcessCommandRunner, MissingExecutableIsALaunchError) {
  ProcessCommandRunner runner;
  EXPECT_THROW(await(runner.run("/nonexistent/lpstat", {}, {})), LaunchError);
}
