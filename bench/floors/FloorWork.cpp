#include "FloorWork.h"

#include <cups/cups.h>
#include <libsecret/secret.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QSet>
#include <QSslConfiguration>
#include <QStringList>
#include <memory>

namespace floors {
namespace {

const QList<QStringList> kStatusCommands{{"-e"}, {"-d"}, {"-l", "-p"}, {"-v"}};
// About the size of a few printers' upload; sent where the service's log
// never counts it as the agent's.
constexpr int kUploadBytes = 2048;

void runFrom(qsizetype next, const std::function<void()>& done) {
  if (next == kStatusCommands.size()) return done();
  auto* process = new QProcess(QCoreApplication::instance());
  QObject::connect(process, &QProcess::finished, process, [process, next, done] {
    process->readAll();
    process->deleteLater();
    runFrom(next + 1, done);
  });
  process->start("lpstat", kStatusCommands[next]);
}

const SecretSchema& schema() {
  static const SecretSchema floor = [] {
    SecretSchema made{};
    made.name = "floor.startup";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return floor;
}

// Both parts of the work before the upload; the upload once both are done.
struct Progress {
  bool looked = false;
  bool discovered = false;
  std::function<void()> upload;

  void ifBothDone() {
    if (looked && discovered) upload();
  }
};

void onLookedUp(GObject*, GAsyncResult* result, gpointer data) {
  auto* progress = static_cast<Progress*>(data);
  GError* error = nullptr;
  g_free(secret_password_lookup_finish(result, &error));
  if (error != nullptr) g_error_free(error);
  progress->looked = true;
  progress->ifBothDone();
}

void askPrintSystemOnce() {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-make-and-model");
  ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
}

}  // namespace

void runStatusCommands(std::function<void()> done) { runFrom(0, done); }

void runStartUpWork(const QUrl& origin, const QString& authorityPem, std::function<void(bool sent)> done) {
  auto* manager = new QNetworkAccessManager(QCoreApplication::instance());
  // As the agent, which takes its proxies from the environment (none in the
  // benchmark's) and never asks the desktop's proxy settings.
  manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  // Kept until the process ends, as the agent keeps its state.
  auto* progress = new Progress;
  progress->upload = [manager, origin, authorityPem, done] {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(authorityPem));
    QNetworkRequest request(origin.resolved(QUrl("/floor/printers")));
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = manager->put(request, QByteArray(kUploadBytes, ' ').prepend('[').append(']'));
    // Done once the upload has gone out, where the agent's start-up is
    // measured to (the service's log of it): the service's answer is its own
    // time, not the libraries'.
    const auto told = std::make_shared<bool>(false);
    const auto tell = [told, done](bool sent) {
      if (*told) return;
      *told = true;
      done(sent);
    };
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [tell](qint64 sent, qint64 total) {
      if (total > 0 && sent == total) tell(true);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, tell] {
      reply->deleteLater();
      tell(reply->error() == QNetworkReply::NoError ||
           reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    });
  };
  secret_password_lookup(&schema(), nullptr, onLookedUp, progress, "account", "floor", nullptr);
  runStatusCommands([progress] {
    askPrintSystemOnce();
    progress->discovered = true;
    progress->ifBothDone();
  });
}

void printMappedLibraries(const QString& file) {
  QFile maps("/proc/self/maps");
  if (!maps.open(QIODevice::ReadOnly)) return;
  QSet<QString> libraries;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const qsizetype path = line.indexOf('/');
    if (path >= 0 && line.contains(".so")) libraries.insert(QString::fromLocal8Bit(line.sliced(path)));
  }
  QStringList sorted(libraries.begin(), libraries.end());
  sorted.sort();
  QFile out(file);
  if (out.open(QIODevice::WriteOnly)) out.write(sorted.join('\n').toLocal8Bit() + '\n');
}

}  // namespace floors
