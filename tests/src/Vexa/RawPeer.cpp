#include "tests/src/Vexa/RawPeer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>

namespace {

constexpr int kFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;

// A new socket, bound or connected to the path; closed when that fails.
vrn::ScopedFd SocketAt(const std::string& path, decltype(bind) attach) {
  sockaddr_un address = {.sun_family = AF_UNIX};
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  vrn::ScopedFd fd(socket(AF_UNIX, SOCK_STREAM | kFlags, 0));
  if (attach(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) fd.reset();
  return fd;
}

}  // namespace

RawPeer RawPeer::ConnectTo(const std::string& path) {
  return RawPeer(SocketAt(path, [](auto... args) noexcept { return connect(args...); }));
}

vrn::ScopedFd RawPeer::Pair() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | kFlags, 0, ends), 0);
  fd_ = vrn::ScopedFd(ends[0]);
  return vrn::ScopedFd(ends[1]);
}

void RawPeer::Listen(const std::string& path) {
  listener_ = SocketAt(path, bind);
  ASSERT_EQ(listen(listener_.get(), SOMAXCONN), 0);
}

void RawPeer::Accept() {
  fd_ = vrn::ScopedFd(accept4(listener_.get(), nullptr, nullptr, kFlags));
  ASSERT_TRUE(fd_);
}

size_t RawPeer::Send(std::string_view bytes) {
  return std::max<ssize_t>(send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), 0);
}

std::string RawPeer::Receive() {
  std::string bytes;
  char buffer[4096];
  for (ssize_t count; (count = recv(fd_.get(), buffer, sizeof(buffer), 0)) > 0;) {
    bytes.append(buffer, count);
  }
  return bytes;
}

bool RawPeer::OtherEndClosed() const {
  pollfd state = {fd_.get(), POLLRDHUP, 0};
  return poll(&state, 1, 0) == 1;
}
