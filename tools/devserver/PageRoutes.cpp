/*
 * Serves plain HTML pages for approving a link, listing and removing devices, and support. install
 * registers the handlers on the route table; they read and change the shared ServiceState and keep
 * nothing themselves. The GET handlers build a body and wrap it with sendPage, while the POST
 * handlers change state and then redirect with seeOther to a GET page, so reloading the result
 * does not repeat the change. Exceptions not handled here pass up to the wrapper that RouteTable
 * puts around a handler.
 */
#include "devserver/PageRoutes.h"

#include <QJsonArray>

#include "devserver/RequestError.h"

namespace devserver {
namespace {

constexpr auto kHtmlMediaType = "text/html; charset=utf-8";
constexpr auto kLinkTitle = "Link a computer";
constexpr auto kLinkQuestion = "Link this computer to Sendora?";
constexpr auto kApprove = "Approve";
constexpr auto kDeny = "Deny";
constexpr auto kLinkState = "State:";
constexpr auto kSetupTitle = "Devices";
constexpr auto kNoDevices = "No device is linked.";
constexpr auto kRemove = "Remove";
constexpr auto kNeverSeen = "never";
constexpr auto kDeviceColumns =
    "<tr><th>Name</th><th>Device id</th><th>Last heartbeat</th><th>Printers</th><th></th></tr>";
constexpr auto kSupportTitle = "Support";
constexpr auto kSupportText =
    "This is the Sendora development service. It keeps everything in memory; restart it to start afresh.";
constexpr int kNotPending = 409;

// The action is escaped here but the label is not, so only fixed texts may be passed as labels.
QString form(const QString& action, const char* label) {
  return QStringLiteral("<form method=\"post\" action=\"%1\" style=\"display:inline\"><button>%2</button></form>")
      .arg(PageRoutes::escaped(action), QString::fromUtf8(label));
}

}  // namespace

PageRoutes::PageRoutes(ServiceState& state) : state_(state) {}

void PageRoutes::install(RouteTable& routes) {
  // Turns a member function into a route handler. The handler keeps the this pointer, so this
  // object must outlive the server's use of the routes.
  const auto bind = [this](void (PageRoutes::*member)(const httplib::Request&, httplib::Response&)) {
    return [this, member](const httplib::Request& request, httplib::Response& response) {
      (this->*member)(request, response);
    };
  };
  // The patterns admit only ids of lower-case hex digits, which is why a captured id can go into a
  // path or a Location header unescaped.
  routes.get("/link/([0-9a-f]+)", bind(&PageRoutes::linkPage));
  routes.post("/link/([0-9a-f]+)/(approve|deny)", bind(&PageRoutes::decideLink));
  routes.get("/setup", bind(&PageRoutes::setupPage));
  routes.post("/setup/devices/([0-9a-f]+)/remove", bind(&PageRoutes::removeDevice));
  routes.get("/support", bind(&PageRoutes::supportPage));
}

QString PageRoutes::escaped(const QString& text) {
  QString result;
  result.reserve(text.size());
  // One pass over the input, so the ampersands written here are not escaped again: "<b>" gives
  // "&lt;b&gt;". Both quote characters are covered, so the result also fits inside a quoted
  // attribute, as form needs.
  for (const QChar character : text) {
    switch (character.unicode()) {
      case '&':
        result += QStringLiteral("&amp;");
        break;
      case '<':
        result += QStringLiteral("&lt;");
        break;
      case '>':
        result += QStringLiteral("&gt;");
        break;
      case '"':
        result += QStringLiteral("&quot;");
        break;
      case '\'':
        result += QStringLiteral("&#39;");
        break;
      default:
        result += character;
    }
  }
  return result;
}

void PageRoutes::linkPage(const httplib::Request& request, httplib::Response& response) {
  const std::string linkId = request.matches[1].str();
  const auto [deviceName, state] = state_.linkNameAndState(linkId);
  const QString base = QStringLiteral("/link/") + QString::fromStdString(linkId);
  // arg with several arguments fills the places in one pass, so a device name holding "%4" stays
  // as it is.
  QString body =
      QStringLiteral("<p>%1</p><p><strong>%2</strong></p><p>%3 %4</p>")
          .arg(QString::fromUtf8(kLinkQuestion), escaped(deviceName), QString::fromUtf8(kLinkState), escaped(state));
  // Only a pending link can still be decided, so other states show no buttons.
  if (state == QStringLiteral("pending")) body += form(base + "/approve", kApprove) + form(base + "/deny", kDeny);
  sendPage(response, QString::fromUtf8(kLinkTitle), body);
}

void PageRoutes::decideLink(const httplib::Request& request, httplib::Response& response) {
  const std::string linkId = request.matches[1].str();
  try {
    // The route's pattern lets through only "approve" and "deny", so anything but "approve" here
    // is a denial.
    state_.decideLink(linkId, request.matches[2].str() == "approve");
  } catch (const RequestError& error) {
    // A second click, or a click after expiry, just shows the link's state.
    if (error.status() != kNotPending) throw;
  }
  seeOther(response, "/link/" + linkId);
}

void PageRoutes::setupPage(const httplib::Request&, httplib::Response& response) {
  QString rows;
  for (const QJsonValue& value : state_.snapshot().value("devices").toArray()) {
    const QJsonObject device = value.toObject();
    if (device.value("revoked").toBool()) continue;
    const QString id = device.value("deviceId").toString();
    // A heartbeat that is null or absent is not a string, so the default text is shown instead.
    const QString heartbeat = device.value("lastHeartbeat").toString(QString::fromUtf8(kNeverSeen));
    rows += QStringLiteral("<tr><td>%1</td><td><code>%2</code></td><td>%3</td><td>%4</td><td>%5</td></tr>")
                .arg(escaped(device.value("deviceName").toString()), escaped(id), escaped(heartbeat),
                     QString::number(device.value("printers").toArray().size()),
                     form(QStringLiteral("/setup/devices/%1/remove").arg(id), kRemove));
  }
  // Rows are also empty when every device is revoked, since those were skipped above.
  const QString body = rows.isEmpty()
                           ? QStringLiteral("<p>%1</p>").arg(QString::fromUtf8(kNoDevices))
                           : QStringLiteral("<table>%1%2</table>").arg(QString::fromUtf8(kDeviceColumns), rows);
  sendPage(response, QString::fromUtf8(kSetupTitle), body);
}

void PageRoutes::removeDevice(const httplib::Request& request, httplib::Response& response) {
  state_.revokeDevice(request.matches[1].str());
  seeOther(response, "/setup");
}

void PageRoutes::supportPage(const httplib::Request&, httplib::Response& response) {
  sendPage(response, QString::fromUtf8(kSupportTitle),
           QStringLiteral("<p>%1</p>").arg(QString::fromUtf8(kSupportText)));
}

// Title and body go in as markup, so callers must already have escaped any outside text in them.
void PageRoutes::sendPage(httplib::Response& response, const QString& title, const QString& body) {
  const QString html = QStringLiteral(
                           "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sendora — %1</title></head>"
                           "<body><h1>%1</h1>%2</body></html>")
                           .arg(title, body);
  response.set_content(html.toStdString(), kHtmlMediaType);
}

// 303 makes the browser fetch the target with GET, even though the request was a POST.
void PageRoutes::seeOther(httplib::Response& response, const std::string& path) {
  response.status = 303;
  response.set_header("Location", path);
}

}  // namespace devserver
