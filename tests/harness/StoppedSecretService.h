#pragma once

#include <sys/types.h>

namespace sendora::harness {

// The provider of the Secret Service on this process's session bus (the
// test session's gnome-keyring), held stopped while the object lives: a
// Secret Service that takes calls and never answers them. The bus itself
// still answers.
class StoppedSecretService {
 public:
  StoppedSecretService();
  ~StoppedSecretService();
  StoppedSecretService(const StoppedSecretService&) = delete;
  StoppedSecretService& operator=(const StoppedSecretService&) = delete;

  // Whether a provider was found, and stopped.
  bool isStopped() const { return pid_ > 0; }
  // Lets the provider answer again, before the object goes.
  void resume();

 private:
  pid_t pid_ = 0;
};

}  // namespace sendora::harness
