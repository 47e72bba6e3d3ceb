#include "printing/CommandExecution.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

// glibc 2.36's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include "printing/PrintingRecords.h"
#include "support/Cancelled.h"

namespace sendora {
namespace {

constexpr std::array kLocaleVariables{"LC_ALL", "LANG"};
constexpr auto kCLocale = "C";
constexpr std::size_t kReadChunk = 64 * 1024;

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The child must not inherit what the agent blocks or ignores for its own
// signal handling: a cancelled child could not be ended otherwise.
class SpawnSettings {
 public:
  explicit SpawnSettings(int outputFd) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_adddup2(&actions_, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions_, outputFd, STDERR_FILENO);
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSettings() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// How the child ended: an exit status, or the signal that ended it.
CommandResult endOf(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return CommandResult{info.si_status, {}};
  return CommandResult{-1, {}, info.si_status};
}

}  // namespace

CommandExecution::Environment::Environment() {
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool isLocale = std::any_of(kLocaleVariables.begin(), kLocaleVariables.end(), [&](const char* name) {
      return text.starts_with(name) && text.size() > std::strlen(name) && text[std::strlen(name)] == '=';
    });
    if (!isLocale) entries_.emplace_back(text);
  }
  for (const char* name : kLocaleVariables) entries_.push_back(std::string(name) + "=" + kCLocale);
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

CommandExecution::CommandExecution(const QString& executable, const QStringList& arguments,
                                   std::shared_ptr<const Environment> environment, std::chrono::milliseconds killDelay)
    : executable_(executable.toStdString()), environment_(std::move(environment)), killDelay_(killDelay) {
  arguments_.push_back(executable_);
  for (const QString& argument : arguments) arguments_.push_back(argument.toStdString());
}

CommandExecution::~CommandExecution() {
  exitWatch_.reset();
  outputWatch_.reset();
  if (pidFd_ >= 0 && !end_) {
    ::pidfd_send_signal(pidFd_, SIGKILL, nullptr, 0);
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidFd_), &info, WEXITED) != 0 && errno == EINTR) {
    }
  }
  closeIfOpen(pidFd_);
  closeIfOpen(outputFd_);
}

void CommandExecution::start() {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw LaunchError(errno, QString::fromStdString(executable_));
  outputFd_ = pipeFds[0];
  pid_t pid = 0;
  int error = 0;
  {
    const SpawnSettings settings(pipeFds[1]);
    std::vector<char*> argv = pointersTo(arguments_);
    error = ::posix_spawn(&pid, executable_.c_str(), settings.actions(), settings.attributes(), argv.data(),
                          environment_->pointers());
  }
  // Only the child may hold the write end now, so end of file means it is done writing.
  ::close(pipeFds[1]);
  if (error == 0) {
    pidFd_ = ::pidfd_open(pid, 0);
    // Without a pidfd the child could not be watched: end it at once.
    if (pidFd_ < 0) {
      error = errno;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (error != 0) {
    closeIfOpen(outputFd_);
    throw LaunchError(error, QString::fromStdString(executable_));
  }
  ::fcntl(outputFd_, F_SETFL, ::fcntl(outputFd_, F_GETFL) | O_NONBLOCK);
  outputWatch_ = std::make_unique<QSocketNotifier>(outputFd_, QSocketNotifier::Read);
  QObject::connect(outputWatch_.get(), &QSocketNotifier::activated, [this] { readOutput(); });
}

// Most children have exited by the time their output ends, and are reaped
// then: only one that has not, or one that is cancelled, is watched for its exit.
void CommandExecution::watchExit() {
  if (exitWatch_) return;
  exitWatch_ = std::make_unique<QSocketNotifier>(pidFd_, QSocketNotifier::Read);
  QObject::connect(exitWatch_.get(), &QSocketNotifier::activated, [this] { reap(); });
}

// A tool that ignores SIGTERM must not hold a stop for ever: SIGKILL follows.
void CommandExecution::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  if (pidFd_ < 0 || end_) return;
  ::pidfd_send_signal(pidFd_, SIGTERM, nullptr, 0);
  watchExit();
  killTimer_ = std::make_unique<QTimer>();
  killTimer_->setSingleShot(true);
  QObject::connect(killTimer_.get(), &QTimer::timeout, [this] { kill(); });
  killTimer_->start(killDelay_);
}

void CommandExecution::kill() {
  if (pidFd_ >= 0 && !end_) ::pidfd_send_signal(pidFd_, SIGKILL, nullptr, 0);
}

void CommandExecution::readOutput() {
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t count = ::read(outputFd_, buffer, sizeof buffer);
    if (count > 0) {
      output_.append(buffer, count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return;
    // End of file, or a pipe that cannot be read any more: either way the
    // output is complete.
    closeOutput();
    return settleWhenDone();
  }
}

void CommandExecution::closeOutput() {
  if (outputWatch_) outputWatch_->setEnabled(false);
  closeIfOpen(outputFd_);
}

void CommandExecution::reap() {
  siginfo_t info{};
  if (::waitid(P_PIDFD, static_cast<id_t>(pidFd_), &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0) {
    return watchExit();
  }
  if (exitWatch_) exitWatch_->setEnabled(false);
  if (killTimer_) killTimer_->stop();
  end_ = endOf(info);
  settleWhenDone();
}

void CommandExecution::settleWhenDone() {
  // A cancelled run ends with its child: what the child left running (a
  // killed shell's own children) may hold the output open long after, and
  // nobody reads that output.
  if (end_ && cancelled_) closeOutput();
  if (!end_ && outputFd_ < 0) return reap();
  if (!end_ || outputFd_ >= 0) return;
  if (cancelled_) return outcome_.fail(std::make_exception_ptr(Cancelled()));
  CommandResult result = *end_;
  result.output = QString::fromUtf8(output_);
  outcome_.succeed(std::move(result));
}

}  // namespace sendora
