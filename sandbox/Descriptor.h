#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace sandbox {

// Owns a descriptor that never blocks. It is shared, so that one thread can end a connection while
// another still waits on it.
class Descriptor {
 public:
  using Ptr = std::shared_ptr<Descriptor>;

  // Null for a negative number.
  static Ptr Adopt(int fd);
  // Unix stream sockets. Listen throws on failure; Connect answers null.
  static Ptr Listen(const std::string& path);
  static Ptr Connect(const std::string& path, std::chrono::milliseconds patience);

  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return fd_; }

  // Null when nobody is waiting.
  Ptr Accept() const;
  // How many bytes the peer took before it went away or took nothing for `patience`.
  size_t Send(std::string_view bytes, std::chrono::milliseconds patience) const;
  // Appends all that has arrived.
  void Receive(std::string* bytes) const;
  bool PeerClosed() const;
  void Shutdown() const;

 private:
  bool Await(int events, std::chrono::milliseconds patience) const;

  const int fd_;
};

}  // namespace sandbox
