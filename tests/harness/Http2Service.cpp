#include "harness/Http2Service.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "harness/LoopbackListener.h"

namespace sendora::testing {
namespace {

constexpr auto kHttp2 = "h2";
constexpr auto kHttp11 = "http/1.1";
constexpr std::size_t kClientPrefaceSize = 24;
constexpr std::size_t kFrameSize = 16 * 1024;
constexpr unsigned char kHeadersFrame = 0x1;
constexpr unsigned char kSettingsFrame = 0x4;
constexpr unsigned char kContinuationFrame = 0x9;
constexpr unsigned char kEndStream = 0x1;
constexpr unsigned char kEndHeaders = 0x4;
constexpr std::size_t kTableEntrySize = 4000;
constexpr std::size_t kTableReferences = 12000;
// The first entry of the dynamic table.
constexpr char kFirstDynamicEntry = static_cast<char>(0x80 | 62);

std::string frame(unsigned char type, unsigned char flags, unsigned stream, const std::string& payload) {
  const std::size_t size = payload.size();
  std::string bytes{static_cast<char>(size >> 16),   static_cast<char>(size >> 8),   static_cast<char>(size),
                    static_cast<char>(type),         static_cast<char>(flags),       static_cast<char>(stream >> 24),
                    static_cast<char>(stream >> 16), static_cast<char>(stream >> 8), static_cast<char>(stream)};
  return bytes + payload;
}

// An integer of HPACK with a prefix of `bits` bits under `flags`.
std::string hpackInteger(unsigned char flags, int bits, std::size_t value) {
  const std::size_t most = (1u << bits) - 1;
  if (value < most) return std::string(1, static_cast<char>(flags | value));
  std::string bytes(1, static_cast<char>(flags | most));
  for (value -= most; value >= 0x80; value >>= 7) bytes += static_cast<char>(0x80 | (value & 0x7f));
  return bytes + static_cast<char>(value);
}

// A header block that adds one entry of 4,000 bytes to the table and names
// it over and over, within one frame.
std::string tableAbuseBlock() {
  const std::string value(kTableEntrySize, 'a');
  return hpackInteger(0x40, 6, 0) + hpackInteger(0, 7, 1) + "x" + hpackInteger(0, 7, value.size()) + value +
         std::string(kTableReferences, kFirstDynamicEntry);
}

// The names in an ALPN list: each a length byte and that many bytes.
QStringList alpnNames(const unsigned char* list, unsigned length) {
  QStringList names;
  for (unsigned at = 0; at < length && at + 1 + list[at] <= length; at += 1 + list[at]) {
    names << QString::fromLatin1(reinterpret_cast<const char*>(list + at + 1), list[at]);
  }
  return names;
}

struct Handshake {
  QStringList offered;
};

int selectProtocol(SSL* ssl, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                   unsigned inLength, void*) {
  auto* handshake = static_cast<Handshake*>(SSL_get_ex_data(ssl, 0));
  handshake->offered = alpnNames(in, inLength);
  for (const char* wanted : {kHttp2, kHttp11}) {
    for (unsigned at = 0; at < inLength && at + 1 + in[at] <= inLength; at += 1 + in[at]) {
      if (std::string(reinterpret_cast<const char*>(in + at + 1), in[at]) == wanted) {
        *out = in + at + 1;
        *outLength = in[at];
        return SSL_TLSEXT_ERR_OK;
      }
    }
  }
  return SSL_TLSEXT_ERR_NOACK;
}

bool writeAll(SSL* ssl, const std::string& bytes) {
  return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

// What the client hears first, and then over and over.
struct Script {
  std::string opening;
  std::string refrain;
};

Script scriptFor(Http2Service::Answer answer, bool speaksHttp2) {
  if (!speaksHttp2) {
    std::string lines;
    while (lines.size() < kFrameSize) lines += "X-Filler-" + std::to_string(lines.size()) + ": more\r\n";
    return {"HTTP/1.1 200 OK\r\n", lines};
  }
  const std::string settings = frame(kSettingsFrame, 0, 0, {});
  if (answer == Http2Service::Answer::tableAbuse) {
    return {settings, frame(kHeadersFrame, kEndHeaders | kEndStream, 1, tableAbuseBlock())};
  }
  return {settings + frame(kHeadersFrame, 0, 1, std::string(kFrameSize, 'a')),
          frame(kContinuationFrame, 0, 1, std::string(kFrameSize, 'a'))};
}

}  // namespace

Http2Service::Http2Service(Answer answer, const QString& certificateFile, const QString& keyFile) : answer_(answer) {
  // A client that drops the connection must not end the test's process.
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (!context) return;
  context_ = context;
  if (SSL_CTX_use_certificate_chain_file(context, certificateFile.toLocal8Bit().constData()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, keyFile.toLocal8Bit().constData(), SSL_FILETYPE_PEM) != 1) {
    return;
  }
  SSL_CTX_set_alpn_select_cb(context, &selectProtocol, nullptr);
  const LoopbackListener listener = listenOnLoopback(4);
  listener_ = listener.fd;
  port_ = listener.port;
  if (listener_ < 0 || ::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { serve(); });
}

Http2Service::~Http2Service() {
  if (stopPipe_[1] >= 0 && ::write(stopPipe_[1], "s", 1) < 0) {
    // The thread ends at its next wait anyway: the pipe is closed below.
  }
  if (thread_.joinable()) thread_.join();
  for (const int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

QString Http2Service::origin() const { return "https://127.0.0.1:" + QString::number(port_); }

QStringList Http2Service::offers() const {
  std::lock_guard lock(mutex_);
  return offers_;
}

QStringList Http2Service::chosen() const {
  std::lock_guard lock(mutex_);
  return chosen_;
}

void Http2Service::noteHandshake(const QString& offered, const QString& chosen) {
  std::lock_guard lock(mutex_);
  offers_ << offered;
  chosen_ << chosen;
}

void Http2Service::serve() {
  for (;;) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
    if (watched[1].revents & POLLIN) return;
    if (!(watched[0].revents & POLLIN)) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    answer(connection);
    ::close(connection);
  }
}

// Writes until the client drops the connection or the service stops; a
// write that blocks on a client that reads nothing more is ended by the stop
// through the socket's own time-out.
void Http2Service::answer(int connection) {
  const timeval patience{0, 100'000};
  ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
  Handshake handshake;
  SSL_set_ex_data(ssl, 0, &handshake);
  SSL_set_fd(ssl, connection);
  int accepted = 0;
  pollfd stop{stopPipe_[0], POLLIN, 0};
  while ((accepted = SSL_accept(ssl)) <= 0 && SSL_get_error(ssl, accepted) == SSL_ERROR_WANT_READ &&
         ::poll(&stop, 1, 0) == 0) {
  }
  const unsigned char* protocol = nullptr;
  unsigned protocolLength = 0;
  SSL_get0_alpn_selected(ssl, &protocol, &protocolLength);
  const QString chosen = QString::fromLatin1(reinterpret_cast<const char*>(protocol), protocolLength);
  noteHandshake(handshake.offered.join(','), chosen);
  if (accepted == 1) {
    const bool speaksHttp2 = chosen == kHttp2;
    char preface[kClientPrefaceSize];
    if (speaksHttp2) SSL_read(ssl, preface, sizeof preface);
    const Script script = scriptFor(answer_, speaksHttp2);
    bool going = writeAll(ssl, script.opening);
    while (going && ::poll(&stop, 1, 0) == 0) {
      going = writeAll(ssl, script.refrain) || SSL_get_error(ssl, -1) == SSL_ERROR_WANT_WRITE;
    }
  }
  SSL_free(ssl);
}

}  // namespace sendora::testing
