#include "sandbox/Descriptor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

namespace sandbox {
namespace {

using std::chrono::milliseconds;

constexpr int kSocketFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;
constexpr milliseconds kConnectRetry{5};
constexpr size_t kReceiveSize = 16384;

// Runs bind or connect on a new socket. Null on failure.
Descriptor::Ptr OpenAt(const std::string& path, int (*call)(int, const sockaddr*, socklen_t)) {
  sockaddr_un address = {.sun_family = AF_UNIX};
  if (path.copy(address.sun_path, sizeof(address.sun_path) - 1) < path.size()) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  auto opened = Descriptor::Adopt(socket(AF_UNIX, SOCK_STREAM | kSocketFlags, 0));
  if (!opened || call(opened->get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return nullptr;
  }
  return opened;
}

}  // namespace

Descriptor::Ptr Descriptor::Adopt(int fd) {
  return fd < 0 ? nullptr : std::make_shared<Descriptor>(fd);
}

Descriptor::Ptr Descriptor::Listen(const std::string& path) {
  unlink(path.c_str());
  Ptr listener = OpenAt(path, bind);
  if (!listener || listen(listener->get(), SOMAXCONN) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot listen on " + path);
  }
  return listener;
}

Descriptor::Ptr Descriptor::Connect(const std::string& path, milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    Ptr connection = OpenAt(path, connect);
    if (connection || std::chrono::steady_clock::now() >= deadline) return connection;
    std::this_thread::sleep_for(kConnectRetry);
  }
}

Descriptor::~Descriptor() { close(fd_); }

Descriptor::Ptr Descriptor::Accept() const {
  return Adopt(accept4(fd_, nullptr, nullptr, kSocketFlags));
}

size_t Descriptor::Send(std::string_view bytes, milliseconds patience) const {
  size_t taken = 0;
  while (taken < bytes.size()) {
    const ssize_t count = send(fd_, bytes.data() + taken, bytes.size() - taken, MSG_NOSIGNAL);
    if (count > 0) {
      taken += count;
    } else if (errno != EAGAIN || !Await(POLLOUT, patience)) {
      break;
    }
  }
  return taken;
}

void Descriptor::Receive(std::string* bytes) const {
  char buffer[kReceiveSize];
  for (ssize_t count = 0; (count = read(fd_, buffer, sizeof(buffer))) > 0;) {
    bytes->append(buffer, count);
  }
}

bool Descriptor::PeerClosed() const { return Await(POLLRDHUP, milliseconds::zero()); }

void Descriptor::Shutdown() const { shutdown(fd_, SHUT_RDWR); }

bool Descriptor::Await(int events, milliseconds patience) const {
  pollfd watch = {.fd = fd_, .events = static_cast<int16_t>(events)};
  return TEMP_FAILURE_RETRY(poll(&watch, 1, static_cast<int>(patience.count()))) > 0;
}

}  // namespace sandbox
