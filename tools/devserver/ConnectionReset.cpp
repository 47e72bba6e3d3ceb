#include "devserver/ConnectionReset.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <optional>

namespace devserver {
namespace {

constexpr auto kOwnDescriptors = "/proc/self/fd";

std::optional<int> portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return std::nullopt;
}

std::optional<int> localPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return portOf(address);
}

std::optional<int> peerPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return portOf(address);
}

std::optional<int> descriptorOf(const std::filesystem::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  int fd = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return fd;
}

// While its handler runs, the connection's socket stays open, so the
// descriptor found cannot be reused by another connection in between.
std::optional<int> socketOf(const httplib::Request& request) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kOwnDescriptors, error)) {
    const auto fd = descriptorOf(entry);
    if (fd && localPort(*fd) == request.local_port && peerPort(*fd) == request.remote_port) return fd;
  }
  return std::nullopt;
}

}  // namespace

void ConnectionReset::abort(const httplib::Request& request) {
  const auto fd = socketOf(request);
  if (!fd) return;
  // A zero linger makes the final close send a reset rather than a goodbye.
  const linger abrupt{1, 0};
  setsockopt(*fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  // The server's own answer then fails to write and it closes the socket.
  shutdown(*fd, SHUT_RDWR);
}

}  // namespace devserver
