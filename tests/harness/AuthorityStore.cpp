/*
 * Fills a temporary folder with self-signed certificates, one PEM file each, under names made from
 * the subject's hash. The constructor makes one key, then builds, signs and writes the authorities
 * in turn, and reports ready only once the last write has succeeded. A certificate added later
 * from a file goes through the same writing step, so both kinds follow one naming rule.
 */
#include "harness/AuthorityStore.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QDir>
#include <QFile>
#include <memory>

namespace sendora::harness {
namespace {

constexpr auto kSubject = "Store Authority %1";
constexpr auto kCurve = "P-256";
constexpr long kValiditySeconds = 24 * 60 * 60;

struct Freeing {
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Certificate = std::unique_ptr<X509, Freeing>;
using Key = std::unique_ptr<EVP_PKEY, Freeing>;
using Bio = std::unique_ptr<BIO, Freeing>;

// A self-signed authority of its own name; every one shares `key`, which
// nobody verifies anything with.
Certificate authorityNamed(const QString& name, EVP_PKEY* key, long serial) {
  Certificate certificate(X509_new());
  // The version field counts from zero, so 2 means X.509 v3.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds);
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  const QByteArray text = name.toUtf8();
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(text.constData()),
                             static_cast<int>(text.size()), -1, 0);
  X509_set_issuer_name(certificate.get(), subject);
  X509_set_pubkey(certificate.get(), key);
  // Signing comes last because the signature covers the fields set above. X509_sign returns the
  // signature's size, or 0 on failure.
  if (X509_sign(certificate.get(), key, EVP_sha256()) == 0) return nullptr;
  return certificate;
}

// Writes `certificate` under the first free name of its subject's hash.
bool store(const QDir& folder, X509* certificate) {
  // Padded to eight hex digits: a hash of 0x1a2b3c gives "001a2b3c".
  const QString hash = QString("%1").arg(X509_subject_name_hash(certificate), 8, 16, QChar('0'));
  // Names already taken are skipped, so a second certificate with the same subject becomes HASH.1
  // beside HASH.0.
  int number = 0;
  while (folder.exists(QString("%1.%2").arg(hash).arg(number))) ++number;
  const QByteArray path = QFile::encodeName(folder.filePath(QString("%1.%2").arg(hash).arg(number)));
  const Bio file(BIO_new_file(path.constData(), "w"));
  return file && PEM_write_bio_X509(file.get(), certificate) == 1;
}

}  // namespace

AuthorityStore::AuthorityStore(int count) {
  const Key key(EVP_EC_gen(kCurve));
  if (!folder_.isValid() || !key) return;
  const QDir folder(folder_.path());
  for (int index = 0; index < count; ++index) {
    // Serials start at 1: "Store Authority 0" carries serial 1.
    const Certificate certificate = authorityNamed(QString(kSubject).arg(index), key.get(), index + 1);
    if (!certificate || !store(folder, certificate.get())) return;
  }
  ready_ = true;
}

bool AuthorityStore::add(const QString& file) {
  const Bio source(BIO_new_file(QFile::encodeName(file).constData(), "r"));
  // Reads just the first certificate in the file; a file that can't be opened or parsed leaves
  // this null, and nothing is stored.
  const Certificate certificate(source ? PEM_read_bio_X509(source.get(), nullptr, nullptr, nullptr) : nullptr);
  return certificate && store(QDir(folder_.path()), certificate.get());
}

}  // namespace sendora::harness
