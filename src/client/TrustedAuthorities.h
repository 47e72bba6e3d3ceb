#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace sendora {

// The certificate authorities the agent trusts, read from the environment as
// the OpenSSL-based tools read it (curl, git, Python), so that a computer set
// up for them is set up for the agent: SSL_CERT_FILE names a file of PEM
// certificates that stands in for the system's file of authorities,
// SSL_CERT_DIR a folder of them (or several, separated by ':') that stands in
// for the system's folder; each one set replaces only its own part. Without
// either, the system's authorities. A folder is OpenSSL's: it looks a
// certificate's authority up there by the hash of its name, and never reads
// the folder whole.
class TrustedAuthorities {
 public:
  static constexpr auto kFileVariable = "SSL_CERT_FILE";
  static constexpr auto kFolderVariable = "SSL_CERT_DIR";

  // The value of the named variable; none when it is not set.
  using Variables = std::function<std::optional<QByteArray>(const char* name)>;

  // The system's.
  TrustedAuthorities() = default;
  TrustedAuthorities(std::optional<QString> file, std::optional<QString> folders)
      : file_(std::move(file)), folders_(std::move(folders)) {}
  static TrustedAuthorities read(const Variables& variables);

  // The file of authorities to load, in the file system's encoding; none when
  // the one named cannot be read, which OpenSSL passes over as it does.
  std::optional<QByteArray> file() const;
  // The folders to look authorities up in, separated by ':', in the file
  // system's encoding.
  QByteArray folders() const;

 private:
  std::optional<QString> file_;
  std::optional<QString> folders_;
};

}  // namespace sendora
