#include "FloorWork.h"

#include <cups/cups.h>
#include <curl/curl.h>
#include <libsecret/secret.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSet>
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

// One verified HTTPS upload through libcurl, as the agent's transport sends
// it. The floor has nothing else to do meanwhile, so it may wait for it.
bool uploadOnce(const QUrl& origin, const QString& authorityPem) {
  const QByteArray url = origin.resolved(QUrl("/floor/printers")).toEncoded();
  const QByteArray authority = authorityPem.toLocal8Bit();
  const QByteArray body = QByteArray(kUploadBytes, ' ').prepend('[').append(']');
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(easy, CURLOPT_URL, url.constData());
  curl_easy_setopt(easy, CURLOPT_CAINFO, authority.constData());
  // As the agent, which takes its proxies from the environment (none in the
  // benchmark's) and never asks the desktop's proxy settings.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.constData());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t size, void*) { return size; });
  const CURLcode result = curl_easy_perform(easy);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return result == CURLE_OK;
}

}  // namespace

void runStatusCommands(std::function<void()> done) { runFrom(0, done); }

void runStartUpWork(const QUrl& origin, const QString& authorityPem, std::function<void(bool sent)> done) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Kept until the process ends, as the agent keeps its state.
  auto* progress = new Progress;
  progress->upload = [origin, authorityPem, done] { done(uploadOnce(origin, authorityPem)); };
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
