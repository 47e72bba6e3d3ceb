/*
 * Turns bytes into a parsed JSON object and hands out its members with their types checked. The
 * static makers check the outermost shape; after that the required getters go through present(),
 * test the type and report a mismatch through fail(). The optional getters answer for a missing or
 * null member themselves and leave the rest to the required ones.
 */
#include "support/JsonReader.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include "support/DecodingError.h"

namespace sendora {
namespace {

QJsonDocument parse(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError) {
    throw DecodingError("the data is not valid JSON: " + error.errorString().toStdString());
  }
  return document;
}

}  // namespace

JsonReader::JsonReader(QJsonObject object) : object_(std::move(object)) {}

JsonReader JsonReader::fromBytes(const QByteArray& bytes) {
  const QJsonDocument document = parse(bytes);
  if (!document.isObject()) throw DecodingError("the data is not a JSON object");
  return JsonReader(document.object());
}

QJsonArray JsonReader::arrayFromBytes(const QByteArray& bytes) {
  const QJsonDocument document = parse(bytes);
  if (!document.isArray()) throw DecodingError("the data is not a JSON array");
  return document.array();
}

JsonReader JsonReader::element(const QJsonValue& value) {
  if (!value.isObject()) throw DecodingError("an array element is not a JSON object");
  return JsonReader(value.toObject());
}

QString JsonReader::string(const QString& key) const {
  const QJsonValue value = present(key);
  if (!value.isString()) fail(key, "a string");
  return value.toString();
}

std::optional<QString> JsonReader::optionalString(const QString& key) const {
  // A member of another type is not absent: it goes on to string() and fails there, so null gives
  // no value but 5 throws.
  if (object_.value(key).isNull() || object_.value(key).isUndefined()) return std::nullopt;
  return string(key);
}

bool JsonReader::boolean(const QString& key) const {
  const QJsonValue value = present(key);
  if (!value.isBool()) fail(key, "a boolean");
  return value.toBool();
}

std::optional<bool> JsonReader::optionalBoolean(const QString& key) const {
  if (object_.value(key).isNull() || object_.value(key).isUndefined()) return std::nullopt;
  return boolean(key);
}

// For 7 both defaults give 7 and the number passes; for 1.5 toInteger returns the default, 0 and
// then 1, and the difference makes it fail.
qint64 JsonReader::integer(const QString& key) const {
  const QJsonValue value = present(key);
  // Qt keeps integral numbers exactly; toInteger refuses fractions and
  // anything outside the 64-bit range, which both defaults below tell apart.
  if (!value.isDouble() || value.toInteger(0) != value.toInteger(1)) fail(key, "a 64-bit integer");
  return value.toInteger();
}

double JsonReader::number(const QString& key) const {
  const QJsonValue value = present(key);
  if (!value.isDouble()) fail(key, "a number");
  return value.toDouble();
}

QUrl JsonReader::url(const QString& key) const {
  // An empty string makes an invalid QUrl and fails, while a relative reference such as "a/b" is
  // valid and passes.
  const QUrl url(string(key), QUrl::StrictMode);
  if (!url.isValid()) fail(key, "a URL");
  return url;
}

// fail() does not return, so a value handed back here is neither missing nor null and the getters
// have just its type left to check.
QJsonValue JsonReader::present(const QString& key) const {
  const QJsonValue value = object_.value(key);
  if (value.isUndefined() || value.isNull()) fail(key, "present");
  return value;
}

void JsonReader::fail(const QString& key, const char* expected) {
  throw DecodingError("the member \"" + key.toStdString() + "\" must be " + expected);
}

}  // namespace sendora
