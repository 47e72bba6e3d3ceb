#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What every fuzz target shares: the input as Qt types, and the check that
// turns a broken property into a finding.
namespace sendora::fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The input cut at NUL bytes into `count` pieces, the last one keeping any
// further NULs; missing pieces are empty. Real inputs hold no NUL, so the
// separator never hides a case.
inline QList<QByteArray> pieces(const QByteArray& input, qsizetype count) {
  QList<QByteArray> parts;
  qsizetype start = 0;
  while (parts.size() < count - 1) {
    const qsizetype end = input.indexOf('\0', start);
    if (end < 0) break;
    parts.append(input.sliced(start, end - start));
    start = end + 1;
  }
  parts.append(input.sliced(start));
  while (parts.size() < count) parts.append(QByteArray());
  return parts;
}

// Aborts, which the fuzzer records as a crash with the input that caused it.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

}  // namespace sendora::fuzz
