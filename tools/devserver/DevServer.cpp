#include "devserver/DevServer.h"

#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "devserver/ConnectionReset.h"
#include "devserver/HttpJson.h"
#include "devserver/RouteTable.h"

namespace devserver {
namespace {

// Every held next-job request and every open connection occupies one thread;
// the held ones are capped below this so that others always find one.
constexpr int kThreads = 64;
constexpr int kThreadsKeptFree = 16;
constexpr auto kAdminPrefix = "/admin/";
constexpr auto kBindFailed = "cannot listen on the given address and port";
constexpr auto kInjectedFault = "injected fault";
constexpr auto kNotFound = "not found";
// Cut short, as an answer that lost its end would be.
constexpr auto kMalformedJson = "{\"jobId\": 1, \"printerName\": ";
constexpr auto kJsonMediaType = "application/json";
constexpr auto kTooLarge = "the body is too large";
constexpr auto kRefused = "the request was refused";
constexpr int kPayloadTooLarge = 413;
constexpr int kNoContent = 204;
constexpr int kNotModified = 304;
constexpr auto kPlainScheme = "http://";
constexpr auto kTlsScheme = "https://";
constexpr auto kCannotRead = "cannot read ";
constexpr auto kNoCertificate = " holds no PEM certificate";
constexpr auto kNoMatchingKey = " holds no PEM private key of the certificate in ";
constexpr auto kNoTls = "TLS could not be set up";

std::string hostForUrl(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

// Why `path` cannot be opened for reading; none when it can.
std::optional<std::string> unreadable(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return kCannotRead + path + ": " + std::strerror(errno);
  std::fclose(file);
  return std::nullopt;
}

// Loads the certificate with its chain and the key into `context`; why they
// cannot serve, naming the file, when they cannot.
std::optional<std::string> loadTlsFiles(SSL_CTX& context, const TlsFiles& files) {
  if (auto problem = unreadable(files.certificate)) return problem;
  if (SSL_CTX_use_certificate_chain_file(&context, files.certificate.c_str()) != 1) {
    return files.certificate + kNoCertificate;
  }
  if (auto problem = unreadable(files.key)) return problem;
  // Fails too for a key that does not belong to the certificate.
  if (SSL_CTX_use_PrivateKey_file(&context, files.key.c_str(), SSL_FILETYPE_PEM) != 1) {
    return files.key + kNoMatchingKey + files.certificate;
  }
  SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
  return std::nullopt;
}

std::unique_ptr<httplib::Server> serverFor(const std::optional<TlsFiles>& tls) {
  if (!tls) return std::make_unique<httplib::Server>();
  std::optional<std::string> problem;
  auto server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& context) {
    problem = loadTlsFiles(context, *tls);
    return !problem;
  });
  if (problem || !server->is_valid()) throw std::runtime_error(problem.value_or(kNoTls));
  return server;
}

}  // namespace

DevServer::DevServer(DevServerOptions options)
    : options_(std::move(options)),
      state_(ServiceState::Limits{options_.linkLifetime, options_.maxHold, kThreads - kThreadsKeptFree},
             options_.jobIdFile),
      agentRoutes_(state_, faults_, options_, origin_),
      adminRoutes_(state_, faults_),
      pageRoutes_(state_),
      server_(serverFor(options_.tls)) {
  configure();
}

DevServer::~DevServer() { stop(); }

void DevServer::start() {
  const int port = options_.port == 0 ? server_->bind_to_any_port(options_.bind)
                                      : (server_->bind_to_port(options_.bind, options_.port) ? options_.port : -1);
  if (port < 0) throw std::runtime_error(kBindFailed);
  origin_ = (options_.tls ? kTlsScheme : kPlainScheme) + hostForUrl(options_.bind) + ":" + std::to_string(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server whose accept loop is already running.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void DevServer::stop() {
  if (!thread_.joinable()) return;
  state_.shutdown();
  server_->stop();
  thread_.join();
}

const std::string& DevServer::origin() const { return origin_; }

void DevServer::configure() {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  // An answer of a few hundred bytes goes out at once, not after the peer's
  // delayed acknowledgement of the head before it (40 ms on Linux).
  server_->set_tcp_nodelay(true);
  server_->set_payload_max_length(AdminRoutes::kDocumentLimit);
  server_->set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) { return applyFault(request, response); });
  server_->set_error_handler(httplib::Server::HandlerWithResponse(fillEmptyError));
  if (options_.logRequests) server_->set_logger(logRequest);

  RouteTable routes(*server_);
  agentRoutes_.install(routes);
  adminRoutes_.install(routes);
  pageRoutes_.install(routes);
  routes.finish();
}

httplib::Server::HandlerResponse DevServer::applyFault(const httplib::Request& request, httplib::Response& response) {
  // The admin API stays reachable whatever is injected, so that faults can
  // always be cleared.
  if (request.path.starts_with(kAdminPrefix)) return httplib::Server::HandlerResponse::Unhandled;
  const auto fault = faults_.takeForRequest(request.path);
  if (!fault) return httplib::Server::HandlerResponse::Unhandled;
  switch (fault->kind) {
    case FaultPlan::Kind::delay:
      state_.pause(fault->delay);
      return httplib::Server::HandlerResponse::Unhandled;
    case FaultPlan::Kind::redirect:
      response.status = fault->status;
      response.set_header("Location", fault->location);
      return httplib::Server::HandlerResponse::Handled;
    case FaultPlan::Kind::status:
      // 204 and 304 answers must not carry a body: a client reusing the
      // connection would read it as the start of the next answer.
      if (fault->status == kNoContent || fault->status == kNotModified) {
        response.status = fault->status;
      } else {
        HttpJson::sendError(response, fault->status, kInjectedFault);
      }
      if (fault->retryAfter) response.set_header("Retry-After", *fault->retryAfter);
      return httplib::Server::HandlerResponse::Handled;
    case FaultPlan::Kind::reset:
      ConnectionReset::abort(request);
      return httplib::Server::HandlerResponse::Handled;
    case FaultPlan::Kind::malformedJson:
      response.status = 200;
      response.set_content(kMalformedJson, kJsonMediaType);
      return httplib::Server::HandlerResponse::Handled;
    case FaultPlan::Kind::mediaType:
      break;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

httplib::Server::HandlerResponse DevServer::fillEmptyError(const httplib::Request&, httplib::Response& response) {
  if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
  const char* message = response.status == 404 ? kNotFound : response.status == kPayloadTooLarge ? kTooLarge : kRefused;
  HttpJson::sendError(response, response.status, message);
  return httplib::Server::HandlerResponse::Handled;
}

void DevServer::logRequest(const httplib::Request& request, const httplib::Response& response) {
  // The path only: queries, headers and bodies may carry secrets or documents.
  // One write per line, so that lines of concurrent requests do not interleave.
  std::cerr << (request.method + ' ' + request.path + ' ' + std::to_string(response.status) + '\n') << std::flush;
}

}  // namespace devserver
