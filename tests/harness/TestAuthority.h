#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace sendora::harness {

// A throwaway certificate authority, made with the `openssl` command, and a
// server certificate it signed for 127.0.0.1 and localhost, with its key:
// PEM files in a temporary folder of their own that goes with the object.
class TestAuthority {
 public:
  // `otherNames`: how many more names the server's certificate lists, as a
  // shared host's does (1,500 make a certificate of about 80 kB).
  explicit TestAuthority(int otherNames = 0);
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // Whether every file was made; problem() says why not.
  bool isReady() const { return problem_.isEmpty(); }
  const QString& problem() const { return problem_; }
  // The authority's own certificate: what a client is told to trust.
  QString authorityFile() const { return folder_.filePath("authorities/authority.pem"); }
  // A folder that holds that certificate and nothing else, also under the
  // name of its subject's hash, as `openssl rehash` prepares one.
  QString authorityFolder() const { return folder_.filePath("authorities"); }
  // The server's certificate and its private key.
  QString certificateFile() const { return folder_.filePath("server.pem"); }
  QString keyFile() const { return folder_.filePath("server.key"); }
  QString folder() const { return folder_.path(); }

 private:
  bool make();
  QByteArray serverExtensions() const;
  // Runs openssl with `arguments` in the folder; false, with the problem
  // noted, when it fails.
  bool openssl(const QStringList& arguments);

  int otherNames_;
  QTemporaryDir folder_;
  QString problem_;
};

}  // namespace sendora::harness
