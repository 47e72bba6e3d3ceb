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

#include "printing/LaunchError.h"
#include "support/Cancelled.h"

namespace sendora {
namespace {

constexpr std::array kLocaleVariables{"LC_ALL", "LANG"};
constexpr auto kCLocale = "C";
constexpr std::size_t kReadChunk = 64 * 1024;

// The agent's own environment byte for byte (it need not be UTF-8), with
// the locale variables replaced.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool isLocale = std::any_of(kLocaleVariables.begin(), kLocaleVariables.end(), [&](const char* name) {
      return text.starts_with(name) && text.size() > std::strlen(name) && text[std::strlen(name)] == '=';
    });
    if (!isLocale) entries.emplace_back(text);
  }
  for (const char* name : kLocaleVariables) entries.push_back(std::string(name) + "=" + kCLocale);
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void closeIgnoringErrors(int fd) { ::close(fd); }

int statusOf(int waitStatus) { return WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus); }

}  // namespace

CommandExecution::CommandExecution(const QString& executable, const QStringList& arguments)
    : executable_(executable.toStdString()), environment_(childEnvironment()) {
  arguments_.push_back(executable_);
  for (const QString& argument : arguments) arguments_.push_back(argument.toStdString());
}

CommandResult CommandExecution::run() {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw LaunchError(errno, QString::fromStdString(executable_));
  pid_t pid = 0;
  try {
    pid = launch(pipeFds[1]);
  } catch (...) {
    closeIgnoringErrors(pipeFds[0]);
    closeIgnoringErrors(pipeFds[1]);
    throw;
  }
  // Only the child may hold the write end now, so end of file means it is done writing.
  closeIgnoringErrors(pipeFds[1]);
  const QByteArray output = readToEnd(pipeFds[0]);
  bool cancelled = false;
  const int status = reap(pid, cancelled);
  closeIgnoringErrors(pipeFds[0]);
  if (cancelled) throw Cancelled();
  return CommandResult{statusOf(status), QString::fromUtf8(output)};
}

void CommandExecution::cancel() {
  const std::lock_guard guard(lock_);
  cancelled_ = true;
  if (child_ != 0) ::kill(child_, SIGTERM);
}

// Holding the lock across the start means a concurrent cancel either comes
// first (and nothing starts) or finds a child to terminate.
pid_t CommandExecution::launch(int outputFd) {
  const std::lock_guard guard(lock_);
  if (cancelled_) throw Cancelled();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
  std::vector<char*> argv = pointersTo(arguments_);
  std::vector<char*> envp = pointersTo(environment_);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, executable_.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw LaunchError(error, QString::fromStdString(executable_));
  child_ = pid;
  return pid;
}

QByteArray CommandExecution::readToEnd(int fd) {
  QByteArray output;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      output.append(buffer, count);
    } else if (count == 0 || errno != EINTR) {
      return output;
    }
  }
}

// Waits without the lock and without reaping, then reaps under the lock, so
// that cancel() never signals a pid that may already belong to someone else.
int CommandExecution::reap(pid_t pid, bool& cancelled) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  const std::lock_guard guard(lock_);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = 0;
  cancelled = cancelled_;
  return status;
}

}  // namespace sendora
