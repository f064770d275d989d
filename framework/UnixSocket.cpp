#include "framework/UnixSocket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>

namespace vrn {
namespace {

constexpr int kBacklog = 20;

class SocketAddress {
 public:
  explicit SocketAddress(const std::string& path)
      : path_length_(path.copy(address_.sun_path, sizeof(address_.sun_path))) {}

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t length() const { return offsetof(sockaddr_un, sun_path) + path_length_; }
  std::string path() const { return {address_.sun_path, path_length_}; }

 private:
  sockaddr_un address_ = {.sun_family = AF_UNIX};
  size_t path_length_;
};

ScopedFd NewSocket() {
  return ScopedFd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

}  // namespace

bool USServer::Listen(const std::string& path) {
  if (IsOpen()) return false;
  ScopedFd fd = NewSocket();
  if (!fd) return false;

  const int on = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  const SocketAddress address(path);
  unlink(address.path().c_str());
  if (bind(fd.get(), address.get(), address.length()) != 0 || listen(fd.get(), kBacklog) != 0) {
    return false;
  }
  path_ = address.path();
  if (Attach(std::move(fd), Kind::kSocket) && EnableRead(true)) return true;
  Close();
  return false;
}

void USServer::OnReadable() {
  const Lifetime::Watch watch(lifetime_);
  while (!watch.Ended() && IsListening()) {
    ScopedFd peer(accept4(fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (peer) {
      OnAccept(std::move(peer));
    } else if (errno == EAGAIN) {
      EnableRead(true);
      return;
    } else if (errno != EINTR) {
      last_error_ = errno;
      OnAcceptError(-1, last_error_);
      if (!watch.Ended()) Close();
    }
  }
}

bool USConnection::Connect(const std::string& path) {
  ScopedFd fd = NewSocket();
  const SocketAddress address(path);
  // A unix socket connects at once or not at all; there is no "in progress".
  return fd && connect(fd.get(), address.get(), address.length()) == 0 &&
         Attach(std::move(fd), Kind::kSocket);
}

}  // namespace vrn
