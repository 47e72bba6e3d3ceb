/*
 * Turns typed calls into HTTP requests against a development server's admin routes, and the JSON
 * answers into return values or printed lines. Each request opens its own client through clientFor
 * and passes its result to answerOf, so anything but a 200 surfaces as std::runtime_error. The
 * printing calls build on the typed ones: approvePending reads the state and then decides links
 * one at a time, while submit loads a file and hands it to enqueue. No method changes the stored
 * origin or authority file.
 */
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
constexpr auto kTextMediaType = "text/plain; charset=utf-8";
// The part names must equal those AdminRoutes.cpp looks up; a document sent under another name is
// answered with 400.
constexpr auto kDocumentPart = "document";
constexpr auto kDocumentFile = "document.pdf";
constexpr auto kTitlePart = "title";
constexpr auto kJsonMediaType = "application/json";
constexpr auto kCannotReach = "cannot reach the development service at ";
constexpr auto kRefused = "the development service refused the request: ";
constexpr auto kCannotRead = "cannot read the file ";
constexpr auto kApproved = "Approved link ";
constexpr auto kApprovedFor = " for ";
constexpr auto kNoneWaiting = "No link is waiting for approval.";
constexpr auto kQueued = "Queued job ";

// Encoding keeps a value from splitting the query: a printer called "A&B 1" is sent as
// "A%26B%201". The key goes in unencoded, so it must be URL-safe already.
std::string queryPart(const char* key, const std::string& value) {
  return std::string(key) + "=" + QUrl::toPercentEncoding(QString::fromStdString(value)).toStdString();
}

// A body that is not JSON, or whose top level is not an object, gives an empty object, so callers
// then read empty strings, empty arrays or 0.
QJsonObject objectOf(const std::string& body) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

httplib::Client clientFor(const std::string& origin, const std::string& authorityFile) {
  httplib::Client client(origin);
  client.set_connection_timeout(kTimeoutSeconds);
  client.set_read_timeout(kTimeoutSeconds);
  if (!authorityFile.empty()) client.set_ca_cert_path(authorityFile);
  return client;
}

// The body of a request's answer; throws for no answer or one that is not 200.
std::string answerOf(const httplib::Result& result, const std::string& origin) {
  // A false result means no response arrived, as on a refused connection or a timeout. It has to
  // be tested first, since there is then no status to read.
  if (!result) throw std::runtime_error(kCannotReach + origin);
  if (result->status != 200) {
    const QString error = objectOf(result->body).value("error").toString();
    throw std::runtime_error(kRefused + std::to_string(result->status) + " " + error.toStdString());
  }
  return result->body;
}

}  // namespace

AdminClient::AdminClient(std::string origin, std::string authorityFile)
    : origin_(std::move(origin)), authorityFile_(std::move(authorityFile)) {}

void AdminClient::approvePending(std::ostream& out) const {
  int approved = 0;
  // The list is fetched once, so a link that turns pending during the loop waits for the next
  // call. If one decision throws, the links before it stay approved and the rest stay untouched.
  for (const QJsonValue& value : state().value("links").toArray()) {
    const QJsonObject link = value.toObject();
    if (link.value("state").toString() != QStringLiteral("pending")) continue;
    const std::string linkId = link.value("linkId").toString().toStdString();
    // Deciding before printing means a line appears only for a link the server accepted.
    decideLink(linkId);
    out << kApproved << linkId << kApprovedFor << link.value("deviceName").toString().toStdString() << '\n';
    ++approved;
  }
  if (approved == 0) out << kNoneWaiting << '\n';
}

void AdminClient::submit(const Submission& submission, std::ostream& out) const {
  QFile file(QString::fromStdString(submission.file));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(kCannotRead + submission.file);
  // Without a title the bare file name is used: "/tmp/a/report.pdf" becomes "report.pdf". A title
  // is therefore sent with every submission from here.
  const NewJob job{submission.printer, file.readAll(),
                   submission.title.value_or(QFileInfo(file).fileName().toStdString()), submission.copies,
                   submission.deviceId};
  out << kQueued << enqueue(job) << '\n';
}

void AdminClient::printState(std::ostream& out) const {
  out << QJsonDocument(state()).toJson(QJsonDocument::Indented).toStdString();
}

QJsonObject AdminClient::state() const { return objectOf(request("GET", "/admin/state")); }

void AdminClient::decideLink(const std::string& linkId, bool approve) const {
  request("POST", "/admin/links/" + linkId + (approve ? "/approve" : "/deny"));
}

// The title goes as a part beside the document: a request line takes no
// more than a few kilobytes, and a service may hand out any title.
qint64 AdminClient::enqueue(const NewJob& job) const {
  // Unset options are left out of the query so that the server's defaults apply. Printer "Office"
  // with 2 copies and no device gives "/admin/jobs?printer=Office&copies=2".
  std::string path = "/admin/jobs?" + queryPart("printer", job.printer);
  if (job.copies) path += "&" + queryPart("copies", std::to_string(*job.copies));
  if (job.deviceId) path += "&" + queryPart("device", *job.deviceId);
  httplib::MultipartFormDataItems parts{{kDocumentPart, job.document.toStdString(), kDocumentFile, kPdfMediaType}};
  if (job.title) parts.push_back({kTitlePart, *job.title, {}, kTextMediaType});
  // The multipart overload of Post is needed here, so this bypasses request() but shares its
  // client setup and answer check. toInteger yields 0 if the answer has no jobId.
  return objectOf(answerOf(clientFor(origin_, authorityFile_).Post(path, parts), origin_)).value("jobId").toInteger();
}

void AdminClient::redeliver(qint64 jobId) const {
  request("POST", "/admin/jobs/" + std::to_string(jobId) + "/redeliver");
}

void AdminClient::revoke(const std::string& deviceId) const {
  request("POST", "/admin/devices/" + deviceId + "/revoke");
}

void AdminClient::addFault(const QJsonObject& fault) const {
  request("POST", "/admin/faults", QJsonDocument(fault).toJson(QJsonDocument::Compact).toStdString(), kJsonMediaType);
}

void AdminClient::clearFaults() const { request("DELETE", "/admin/faults"); }

std::string AdminClient::request(const std::string& method, const std::string& path, const std::string& body,
                                 const std::string& contentType) const {
  httplib::Client client = clientFor(origin_, authorityFile_);
  // Any method name other than GET and DELETE is sent as a POST, and only a POST carries the body
  // and content type.
  return answerOf(method == "GET"      ? client.Get(path)
                  : method == "DELETE" ? client.Delete(path)
                                       : client.Post(path, body, contentType),
                  origin_);
}

}  // namespace devserver
