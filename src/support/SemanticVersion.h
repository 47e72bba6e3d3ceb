#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace sendora {

// A version text under Semantic Versioning 2.0.0: three numbers and optional
// pre-release identifiers; build metadata is checked, then dropped. Numbers
// are kept as digit texts, so any length parses and compares correctly.
class SemanticVersion {
 public:
  // No value when `text` breaks the grammar (white space anywhere included).
  static std::optional<SemanticVersion> parse(const QString& text);

  const QStringList& core() const { return core_; }
  const QStringList& prerelease() const { return prerelease_; }

  // Precedence: build metadata plays no part.
  bool operator<(const SemanticVersion& other) const;

 private:
  SemanticVersion(QStringList core, QStringList prerelease);

  QStringList core_;
  QStringList prerelease_;
};

}  // namespace sendora
