#include "harness/TestAuthority.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace sendora::harness {
namespace {

constexpr auto kProgram = "openssl";
constexpr int kPatienceMs = 30'000;
constexpr auto kNoFolder = "no temporary folder";
constexpr auto kNoExtensions = "cannot write the certificate's extensions";
constexpr auto kFailed = "openssl %1: %2";
constexpr auto kServerNames = "subjectAltName=IP:127.0.0.1,DNS:localhost";
// The names a shared host's certificate lists besides ours, each this long.
constexpr auto kOtherName = ",DNS:customer-site-%1.shared-hosting-provider.example.net";
constexpr auto kServerUsage =
    "\n"
    "basicConstraints=CA:FALSE\n"
    "keyUsage=digitalSignature\n"
    "extendedKeyUsage=serverAuth\n";
// A day is longer than any test; the clock of a test run never goes back.
constexpr auto kDays = "1";
// -nodes leaves the private key unencrypted, so openssl does not stop to ask for a passphrase.
const QStringList kNewKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

}  // namespace

TestAuthority::TestAuthority(int otherNames) : otherNames_(otherNames) {
  if (!folder_.isValid()) {
    problem_ = kNoFolder;
    return;
  }
  make();
}

bool TestAuthority::make() {
  if (!QDir(folder_.path()).mkdir("authorities")) {
    problem_ = kNoFolder;
    return false;
  }
  QFile extensions(folder_.filePath("server.ext"));
  if (!extensions.open(QIODevice::WriteOnly) || extensions.write(serverExtensions()) < 0) {
    problem_ = kNoExtensions;
    return false;
  }
  extensions.close();
  // A name of its own: OpenSSL finds an issuer by its name, so two authorities
  // of one name would stand in for each other.
  const QString subject = "/CN=Sendora Test Authority " + QFileInfo(folder_.path()).fileName();
  return openssl(QStringList{"req", "-x509"} + kNewKey +
                 QStringList{"-keyout", "authority.key", "-out", authorityFile(), "-days", kDays, "-subj", subject,
                             "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                             "keyUsage=critical,keyCertSign,cRLSign"}) &&
         openssl(QStringList{"req"} + kNewKey +
                 QStringList{"-keyout", keyFile(), "-out", "server.csr", "-subj", "/CN=127.0.0.1"}) &&
         openssl({"x509", "-req", "-in", "server.csr", "-CA", authorityFile(), "-CAkey", "authority.key", "-CAserial",
                  "authority.srl", "-CAcreateserial", "-days", kDays, "-extfile", extensions.fileName(), "-out",
                  certificateFile()}) &&
         // The folder as OpenSSL looks certificates up in one: under the hash of their subject.
         openssl({"rehash", authorityFolder()});
}

QByteArray TestAuthority::serverExtensions() const {
  QString names = kServerNames;
  for (int name = 0; name < otherNames_; ++name) names += QString(kOtherName).arg(name, 4, 10, QChar('0'));
  return names.toUtf8() + kServerUsage;
}

bool TestAuthority::openssl(const QStringList& arguments) {
  QProcess process;
  process.setWorkingDirectory(folder_.path());
  // Error output joins standard output, so the single readAll() below finds openssl's complaint.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(kProgram, arguments);
  const bool ended = process.waitForFinished(kPatienceMs);
  if (ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return true;
  // Not started, crashed, hung or refused: what it said, or why it did not run.
  const QString said = QString::fromUtf8(process.readAll()).trimmed();
  problem_ = QString(kFailed).arg(arguments.first(), said.isEmpty() ? process.errorString() : said);
  // Still running means that the wait timed out. The child is killed and waited for, so that it
  // does not outlive this call.
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished();
  }
  return false;
}

}  // namespace sendora::harness
