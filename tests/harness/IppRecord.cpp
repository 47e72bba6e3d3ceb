/*
 * Turns a text fixture into an IPP message: each line is matched into name, tag and value, and
 * add() stores it in the job group with the CUPS call for that tag.
 */
#include "harness/IppRecord.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <vector>

namespace sendora::harness {
namespace {

// A tag without a branch here adds nothing.
void add(ipp_t* message, const QByteArray& name, const QString& tag, const QString& value) {
  if (tag == "integer") {
    ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_INTEGER, name.constData(), value.toInt());
  } else if (tag == "enum") {
    // The fixture holds the enum's name, and the attribute decides its number:
    // "processing-stopped" for job-state is 6.
    ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_ENUM, name.constData(), ippEnumValue(name.constData(), value.toUtf8()));
  } else if (tag == "keyword") {
    std::vector<QByteArray> keywords;
    for (const QString& keyword : value.split(u',')) keywords.push_back(keyword.toUtf8());
    // ippAddStrings wants an array of C strings; `keywords` owns their bytes and must outlive the
    // call.
    std::vector<const char*> pointers;
    for (const QByteArray& keyword : keywords) pointers.push_back(keyword.constData());
    ippAddStrings(message, IPP_TAG_JOB, IPP_TAG_KEYWORD, name.constData(), int(pointers.size()), nullptr,
                  pointers.data());
  } else if (tag == "textWithoutLanguage") {
    ippAddString(message, IPP_TAG_JOB, IPP_TAG_TEXT, name.constData(), nullptr, value.toUtf8().constData());
  } else if (tag == "no-value") {
    ippAddOutOfBand(message, IPP_TAG_JOB, IPP_TAG_NOVALUE, name.constData());
  }
}

}  // namespace

IppMessage ippRecordFromFixture(const QString& path) {
  IppMessage message(ippNew());
  QFile file(path);
  // An unreadable file gives a message without attributes, not a null one.
  if (!file.open(QIODevice::ReadOnly)) return message;
  // The space after "=" is optional so that a line with an empty value still matches.
  static const QRegularExpression line(QStringLiteral("^(\\S+) \\(([^)]+)\\) = ?(.*)$"));
  for (const QString& text : QString::fromUtf8(file.readAll()).split(u'\n')) {
    const QRegularExpressionMatch found = line.match(text);
    if (found.hasMatch()) add(message.get(), found.captured(1).toUtf8(), found.captured(2), found.captured(3));
  }
  return message;
}

}  // namespace sendora::harness
