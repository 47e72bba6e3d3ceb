// The resident memory of the libraries the headless agent rests on, with
// nothing of ours: libcurl having fetched one page over HTTPS (OpenSSL loaded
// and verifying), Qt Core and Qt Network (the control socket's) loaded,
// libsecret having asked the Secret Service
// once, and libcups (with the GnuTLS it links) having asked the print system
// for its printers' makes and models once. Prints "RESIDENT_KIB
// ANONYMOUS_KIB" after three idle seconds.
//
//   floor_network HTTPS_URL AUTHORITY_PEM
#include <cups/cups.h>
#include <curl/curl.h>
#include <libsecret/secret.h>

#include <QCoreApplication>
#include <QLocalServer>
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

// Any answer will do: the point is a verified TLS session.
bool fetchOnce(const char* url, const char* authority) {
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_CAINFO, authority);
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t size, void*) { return size; });
  const CURLcode result = curl_easy_perform(easy);
  if (result != CURLE_OK) std::fprintf(stderr, "floor_network: %s\n", curl_easy_strerror(result));
  curl_easy_cleanup(easy);
  return result == CURLE_OK;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_network HTTPS_URL AUTHORITY_PEM\n");
    return 2;
  }
  const QLocalServer controlSocket;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (!fetchOnce(argv[1], argv[2])) return 1;
  askSecretServiceOnce();
  askPrintSystemOnce();
  QTimer::singleShot(kIdleMs, &app, [] {
    floors::printMemory();
    QCoreApplication::quit();
  });
  return QCoreApplication::exec();
}
