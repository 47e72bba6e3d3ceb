/*
 * Decodes the answer that opens a link, with every field required, and builds the body for polling
 * it. pollBody sends linkId and pollToken back under the same keys that decode read them from.
 */
#include "client/LinkStart.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "support/JsonReader.h"

namespace sendora {
namespace {

constexpr auto kLinkId = "linkId";
constexpr auto kLinkUrl = "linkUrl";
constexpr auto kPollToken = "pollToken";
constexpr auto kExpiresIn = "expiresIn";

}  // namespace

LinkStart LinkStart::decode(const QByteArray& body) {
  const JsonReader json = JsonReader::fromBytes(body);
  return LinkStart{json.string(kLinkId), json.url(kLinkUrl), json.string(kPollToken), json.integer(kExpiresIn)};
}

QByteArray LinkStart::pollBody() const {
  return QJsonDocument(QJsonObject{{kLinkId, linkId}, {kPollToken, pollToken}}).toJson(QJsonDocument::Compact);
}

}  // namespace sendora
