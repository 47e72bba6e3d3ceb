// Holds an flock on the file its first argument names, made when missing, as
// another program of the user would (an editor's helper, a sync tool, a hung
// command), until its standard input ends. Says "held" once it holds it.
//
//   lock-holder FILE [--name NAME] [--hand-over]
//
// --name: the process calls itself NAME once it holds the lock (as the
// kernel shows it in /proc/PID/comm). --hand-over: a child of its own, still
// called lock-holder, keeps the lock, and this process closes its own
// descriptor: the kernel still names this process as the one that took it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

void untilInputEnds() {
  char byte = 0;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kUsageStatus = 2;
  if (argc < 2) return kUsageStatus;
  const char* name = nullptr;
  bool handOver = false;
  for (int at = 2; at < argc; ++at) {
    if (std::strcmp(argv[at], "--name") == 0 && at + 1 < argc) {
      name = argv[++at];
    } else if (std::strcmp(argv[at], "--hand-over") == 0) {
      handOver = true;
    } else {
      return kUsageStatus;
    }
  }
  const int lock = ::open(argv[1], O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return 1;
  const pid_t child = handOver ? ::fork() : -1;
  if (child == 0) {
    untilInputEnds();
    _exit(0);
  }
  if (handOver && (child < 0 || ::close(lock) != 0)) return 1;
  if (name != nullptr && ::prctl(PR_SET_NAME, name) != 0) return 1;
  std::puts("held");
  std::fflush(stdout);
  untilInputEnds();
  if (child > 0) ::waitpid(child, nullptr, 0);
  return 0;
}
