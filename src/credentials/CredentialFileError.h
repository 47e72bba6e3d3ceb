#pragma once

#include <QString>
#include <stdexcept>

namespace sendora {

// The credentials file cannot be used: it is open to other users, belongs to
// another user, is not a plain file or folder, or cannot be read or written.
// what() is the user-facing description: what is wrong and how to put it
// right. It names the file, never anything in it.
class CredentialFileError : public std::runtime_error {
 public:
  explicit CredentialFileError(const QString& description) : std::runtime_error(description.toStdString()) {}
};

}  // namespace sendora
