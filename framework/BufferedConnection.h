#pragma once

#include <memory>
#include <string>

#include "framework/Connection.h"
#include "framework/Package.h"

namespace vrn {

// A connection that cuts what it reads into packages, as its subclass frames them, and keeps what
// the socket cannot take yet. It never reads beyond the current package, so a pause leaves the rest
// with the peer.
class BufferedConnection : public Connection {
 public:
  static constexpr int kMaxBodySize = 5 * 1024 * 1024;
  static constexpr int kMaxUnsentBytes = 64 * 1024;
  // After this many reads (a package takes two) the other connections get their turn.
  static constexpr int kMaxReadsPerEvent = 256;
  // What OnPackage answers.
  static constexpr int kKeepReading = 0;
  static constexpr int kPauseReading = -1;

  BufferedConnection();

  void OnReadable() override;
  void OnWritable() override { Send(nullptr, 0); }

  // Without a head: the size of every head. With one: the size of its body.
  virtual int GetPackageBodySize(const char* head, int length) = 0;
  // A negative answer pauses reading until EnableRead(true).
  virtual int OnPackage(const scoped_refptr<Package>& package) = 0;

  // Answers how many of the bytes were written or kept, or an IoError. Less than `length` means
  // that only their beginning will reach the peer; kIoWouldBlock, that none of them will. A failed
  // write calls OnDisconnect before it is answered.
  int Send(const void* data, int length);
  virtual int SendPackage(const void* head, const void* body, int body_length);

 private:
  // Reads towards the end of the head, or else of the body.
  int ReadSome();
  // False when the head announces a body that cannot be.
  bool BeginBody();
  scoped_refptr<Package> TakePackage();
  int HeadSize() const { return static_cast<int>(head_.size()); }

  int WriteOrKeep(const char* data, int length);

  std::string unsent_;
  std::string head_;
  std::unique_ptr<char[]> package_;  // null until the head is complete
  int received_ = 0;                 // of the current package, its head included
  int body_size_ = 0;
};

// Packages from a descriptor that is not a socket.
class FileReader : public BufferedConnection {
 public:
  explicit FileReader(ScopedFd fd) { Attach(std::move(fd), Kind::kPlain); }
};

}  // namespace vrn
