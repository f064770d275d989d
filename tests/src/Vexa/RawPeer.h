#pragma once

#include <string>
#include <string_view>

#include "framework/ScopedFd.h"

// The far end of a unix socket, driven byte by byte from the test's own thread. Nothing waits.
class RawPeer {
 public:
  RawPeer() = default;
  explicit RawPeer(vrn::ScopedFd fd) : fd_(std::move(fd)) {}

  // Closed when nobody listens there.
  static RawPeer ConnectTo(const std::string& path);
  // Connects this peer to a descriptor for the code under test.
  vrn::ScopedFd Pair();
  void Listen(const std::string& path);
  // Takes the connection that waits, in place of the one before.
  void Accept();

  bool IsOpen() const { return static_cast<bool>(fd_); }
  // As much as the socket takes; answers how much that was.
  size_t Send(std::string_view bytes);
  // All that has arrived.
  std::string Receive();
  bool OtherEndClosed() const;
  void Close() { fd_.reset(); }

 private:
  vrn::ScopedFd listener_;
  vrn::ScopedFd fd_;
};
