#pragma once

#include <QJsonObject>
#include <QStringList>

#include "content/AgentContent.h"

// The status command's answer: what the window shows of the agent, as one
// JSON object for scripts and as lines for a person. Never the device token.
namespace sendora::statusreport {

QJsonObject toJson(const ContentState& state);
// Throws DecodingError for an object that is not a status answer.
ContentState fromJson(const QJsonObject& object);
// The status line, the notice, the device name when linked, the service's
// origin, the credential store and the proxy, how each loop fares with the
// service while linked, then the printers and the recent jobs as the window
// lists them.
QStringList lines(const ContentState& state);

}  // namespace sendora::statusreport
