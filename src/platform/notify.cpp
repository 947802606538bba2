/*
 * Sends the given text as one datagram on a fresh socket that is closed again before returning, so
 * nothing is kept between calls.
 */
#include "platform/notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace davsite::platform {

error NotifyServiceManager(std::string_view state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || *path == '\0') return nullptr;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t len = std::strlen(path);
  if ((path[0] != '/' && path[0] != '@') || len >= sizeof(addr.sun_path)) {
    return Errorf("notify: unusable NOTIFY_SOCKET \"{}\"", path);
  }
  std::memcpy(addr.sun_path, path, len);
  if (path[0] == '@') addr.sun_path[0] = '\0';
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errorf("notify: socket: {}", std::strerror(errno));
  // The length stops after the last name byte: in an abstract name further zero bytes would count
  // too and address another socket.
  const auto addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
  const ssize_t sent =
      sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), addr_len);
  // close may overwrite errno, so sendto's value is taken first.
  const int saved = errno;
  close(fd);
  if (sent < 0) return Errorf("notify: {}", std::strerror(saved));
  return nullptr;
}

}  // namespace davsite::platform
