/*
 * Moves bytes through a non-blocking descriptor and has the event engine watch it. Attach comes
 * first; before it, and again after Break or Close, reads, writes and arming are refused. Failed
 * calls answer negative codes, while OnDisconnect is left to Break.
 */
#include "framework/Connection.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "framework/EventEngine.h"

namespace vrn {
namespace {

// Makes one system call, again while it is interrupted, and translates its failure.
template <class Call>
int Transfer(Call call) {
  for (;;) {
    const ssize_t count = call();
    if (count >= 0) return static_cast<int>(count);
    if (errno != EINTR) return errno == EAGAIN ? kIoWouldBlock : kIoFailed;
  }
}

}  // namespace

Connection::~Connection() { Connection::Close(); }

bool Connection::Attach(ScopedFd fd, Kind kind) {
  if (!fd || fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) | O_NONBLOCK) != 0) return false;
  // Only once the new descriptor is accepted, so a failed Attach leaves the old connection as it
  // was.
  Connection::Close();
  fd_ = std::move(fd);
  kind_ = kind;
  return true;
}

void Connection::OnDisconnect(int /*code*/) { Close(); }

int Connection::Read(void* buffer, int length) {
  if (!IsActive()) return kIoNotActive;
  if (!buffer || length < 1) return kIoBadArguments;
  const int count = Transfer([&] {
    return kind_ == Kind::kSocket ? recv(fd(), buffer, length, 0) : read(fd(), buffer, length);
  });
  return count == 0 ? kIoPeerClosed : count;
}

int Connection::Write(const void* data, int length) {
  if (!IsActive()) return kIoNotActive;
  if (!data || length < 1) return kIoBadArguments;
  return Transfer([&] {
    // Without MSG_NOSIGNAL, sending to a peer that has gone raises SIGPIPE, which by default ends
    // the process.
    return kind_ == Kind::kSocket ? send(fd(), data, length, MSG_NOSIGNAL)
                                  : write(fd(), data, length);
  });
}

void Connection::Close() {
  if (!IsOpen()) return;
  // Must precede the close: the descriptor's number may be reused at once, while the old events
  // still watch it.
  GetEventEngine()->ReleaseIO(this);
  fd_.reset();
  broken_ = false;
}

bool Connection::EnableRead(bool enable) { return EnableIO(EventEngine::kRead, enable); }

bool Connection::EnableWrite(bool enable) { return EnableIO(EventEngine::kWrite, enable); }

bool Connection::EnableIO(int flags, bool enable) {
  if (!IsActive()) return false;
  EventEngine* engine = GetEventEngine();
  return (enable ? engine->EnableIO(flags, this) : engine->DisableIO(flags, this)) == 0;
}

void Connection::Break() {
  // Set first, so that IsActive already answers false inside OnDisconnect.
  broken_ = true;
  OnDisconnect(kIoDisconnected);
}

}  // namespace vrn
