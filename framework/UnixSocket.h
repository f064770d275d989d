#pragma once

#include <string>

#include "framework/BufferedConnection.h"

// Unix stream sockets, on the event-loop thread. A path is cut at the 108 bytes that an address
// holds.
namespace vrn {

// A listening socket that hands every waiting peer to its subclass.
class USServer : public Connection {
 public:
  // Removes whatever is at the path. False when that fails, or when it listens already.
  bool Listen(const std::string& path);
  bool IsListening() const { return IsOpen(); }
  // Where the socket is: the path given to Listen, cut as an address cuts it.
  const std::string& path() const { return path_; }
  // The error number that ended the listening, or 0.
  int last_error() const { return last_error_; }

  void OnReadable() override;
  void OnWritable() override {}

  // The descriptor is blocking and close-on-exec.
  virtual void OnAccept(ScopedFd fd) = 0;
  // The server closes right afterwards.
  virtual void OnAcceptError(int fd, int error) = 0;

 private:
  std::string path_;
  int last_error_ = 0;
};

// Reading starts when the owner calls EnableRead(true).
class USConnection : public BufferedConnection {
 public:
  // Closed, until Connect.
  USConnection() = default;
  explicit USConnection(ScopedFd fd) { Attach(std::move(fd), Kind::kSocket); }

  // Never waits: a peer whose backlog is full is a failure.
  bool Connect(const std::string& path);
};

}  // namespace vrn
