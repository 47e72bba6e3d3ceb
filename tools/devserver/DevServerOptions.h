#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace devserver {

// What the app-version endpoint answers; absent means 404.
struct AppVersionAnswer {
  std::string latestVersion;
  std::string minimumVersion;
  std::string downloadUrl;
  std::optional<std::string> releaseNotes;
};

// A certificate and its private key, both PEM files; the certificate file may
// hold the chain after it.
struct TlsFiles {
  std::string certificate;
  std::string key;
};

struct DevServerOptions {
  std::string bind = "127.0.0.1";
  // 0 takes a free port.
  int port = 3873;
  std::chrono::milliseconds linkLifetime = std::chrono::seconds(600);
  // The longest hold of a next-job request, whatever it asks for.
  std::chrono::milliseconds maxHold = std::chrono::seconds(25);
  std::optional<AppVersionAnswer> appVersion;
  // Where the last job id is kept, so that ids go on across restarts; none
  // starts them from the clock.
  std::optional<std::string> jobIdFile;
  // One line per request on standard error: method, path, status.
  bool logRequests = false;
  // Serves HTTPS with these; none serves plain HTTP.
  std::optional<TlsFiles> tls;
};

}  // namespace devserver
