#pragma once

#include <QString>
#include <QTemporaryDir>

namespace sendora::harness {

// An organisation's store of certificate authorities: a folder of `count`
// throwaway authorities under the names `openssl rehash` gives them (the
// hash of the subject and a number), made with OpenSSL's library in well
// under a second, plus any authority added. The folder goes with the object.
class AuthorityStore {
 public:
  explicit AuthorityStore(int count);
  AuthorityStore(const AuthorityStore&) = delete;
  AuthorityStore& operator=(const AuthorityStore&) = delete;

  // Whether every authority was written.
  bool isReady() const { return ready_; }
  QString folder() const { return folder_.path(); }
  // Puts the PEM certificate of `file` into the store under its hashed name.
  bool add(const QString& file);

 private:
  QTemporaryDir folder_;
  bool ready_ = false;
};

}  // namespace sendora::harness
