// The resident memory of the libraries the headless agent rests on, with
// nothing of ours: Qt Core and Qt Network having fetched one page over HTTPS
// (OpenSSL loaded and verifying), libsecret having asked the Secret Service
// once, and libcups (with the GnuTLS it links) having asked the print system
// for its printers' makes and models once. Prints "RESIDENT_KIB
// ANONYMOUS_KIB" after three idle seconds.
//
//   floor_network HTTPS_URL AUTHORITY_PEM
#include <cups/cups.h>
#include <libsecret/secret.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>
#include <cstdio>

#include "FloorMemory.h"

namespace {

constexpr int kIdleMs = 3000;

void askSecretServiceOnce() {
  SecretSchema schema{};
  schema.name = "floor.network";
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(&schema, nullptr, &error, "account", "floor", nullptr);
  g_free(secret);
  if (error != nullptr) g_error_free(error);
}

void askPrintSystemOnce() {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-make-and-model");
  ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_network HTTPS_URL AUTHORITY_PEM\n");
    return 2;
  }
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2])));
  QNetworkRequest request(QUrl(QString::fromLocal8Bit(argv[1])));
  request.setSslConfiguration(tls);
  QNetworkAccessManager manager;
  QNetworkReply* reply = manager.get(request);
  QObject::connect(reply, &QNetworkReply::finished, &app, [reply, &app] {
    // Any answer will do: the point is a verified TLS session.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
      std::fprintf(stderr, "floor_network: %s\n", qPrintable(reply->errorString()));
      QCoreApplication::exit(1);
      return;
    }
    reply->readAll();
    askSecretServiceOnce();
    askPrintSystemOnce();
    QTimer::singleShot(kIdleMs, &app, [] {
      floors::printMemory();
      QCoreApplication::quit();
    });
  });
  return QCoreApplication::exec();
}
