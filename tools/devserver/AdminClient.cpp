#include "devserver/AdminClient.h"

#include <httplib.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <stdexcept>

namespace devserver {
namespace {

constexpr time_t kTimeoutSeconds = 30;
constexpr auto kPdfMediaType = "application/pdf";
constexpr auto kCannotReach = "cannot reach the development service at ";
constexpr auto kRefused = "the development service refused the request: ";
constexpr auto kCannotRead = "cannot read the file ";
constexpr auto kApproved = "Approved link ";
constexpr auto kApprovedFor = " for ";
constexpr auto kNoneWaiting = "No link is waiting for approval.";
constexpr auto kQueued = "Queued job ";

std::string queryPart(const char* key, const std::string& value) {
  return std::string(key) + "=" + QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

QJsonObject objectOf(const std::string& body) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

}  // namespace

AdminClient::AdminClient(std::string origin) : origin_(std::move(origin)) {}

void AdminClient::approvePending(std::ostream& out) const {
  int approved = 0;
  for (const QJsonValue& value : objectOf(request("GET", "/admin/state")).value("links").toArray()) {
    const QJsonObject link = value.toObject();
    if (link.value("state").toString() != QStringLiteral("pending")) continue;
    const std::string linkId = link.value("linkId").toString().toStdString();
    request("POST", "/admin/links/" + linkId + "/approve");
    out << kApproved << linkId << kApprovedFor << link.value("deviceName").toString().toStdString() << '\n';
    ++approved;
  }
  if (approved == 0) out << kNoneWaiting << '\n';
}

void AdminClient::submit(const Submission& submission, std::ostream& out) const {
  QFile file(QString::fromStdString(submission.file));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(kCannotRead + submission.file);
  const QByteArray document = file.readAll();

  std::string path = "/admin/jobs?" + queryPart("printer", submission.printer) + "&" +
                     queryPart("title", submission.title.value_or(QFileInfo(file).fileName().toStdString()));
  if (submission.copies) path += "&" + queryPart("copies", std::to_string(*submission.copies));
  if (submission.deviceId) path += "&" + queryPart("device", *submission.deviceId);
  const QJsonObject answer = objectOf(request("POST", path, document.toStdString(), kPdfMediaType));
  out << kQueued << answer.value("jobId").toInteger() << '\n';
}

void AdminClient::printState(std::ostream& out) const {
  out << QJsonDocument(objectOf(request("GET", "/admin/state"))).toJson(QJsonDocument::Indented).toStdString();
}

std::string AdminClient::request(const std::string& method, const std::string& path, const std::string& body,
                                 const std::string& contentType) const {
  httplib::Client client(origin_);
  client.set_connection_timeout(kTimeoutSeconds);
  client.set_read_timeout(kTimeoutSeconds);
  const httplib::Result result = method == "GET" ? client.Get(path) : client.Post(path, body, contentType);
  if (!result) throw std::runtime_error(kCannotReach + origin_);
  if (result->status != 200) {
    const QString error = objectOf(result->body).value("error").toString();
    throw std::runtime_error(kRefused + std::to_string(result->status) + " " + error.toStdString());
  }
  return result->body;
}

}  // namespace devserver
