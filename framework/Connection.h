#pragma once

#include <atomic>

#include "framework/Lifetime.h"
#include "framework/ScopedFd.h"

namespace vrn {

// What reads, writes and sends answer in place of a byte count.
enum IoError {
  kIoFailed = -4,
  kIoNotActive = -5,
  kIoWouldBlock = -7,
  kIoDisconnected = -8,  // only ever the argument of OnDisconnect
  kIoPeerClosed = -9,
  kIoBadArguments = -10,
};

struct IoEvents;

// A non-blocking descriptor that the event engine watches. It belongs to the event-loop thread.
// Any notice to a subclass may close or delete the connection.
class Connection {
 public:
  enum class Kind { kSocket = 1, kPlain = 2 };

  Connection() = default;
  virtual ~Connection();

  // For the engine.
  virtual void OnReadable() = 0;
  virtual void OnWritable() = 0;

  // The connection has ended; it is told so once. By default it closes.
  virtual void OnDisconnect(int code);

  // A positive byte count, or an IoError.
  virtual int Read(void* buffer, int length);
  virtual int Write(const void* data, int length);

  virtual void Close();
  // Open and not broken.
  virtual bool IsActive() const { return IsAttached() && !broken_; }

  bool Attach(ScopedFd fd, Kind kind);
  bool IsOpen() const { return static_cast<bool>(fd_); }
  // Attach is the only way to a descriptor.
  bool IsAttached() const { return IsOpen(); }
  int fd() const { return fd_.get(); }

  // Arms or disarms the one-shot event.
  bool EnableRead(bool enable);
  bool EnableWrite(bool enable);

 protected:
  // Marks the connection broken and calls OnDisconnect, after which it may be gone.
  void Break();

  Lifetime lifetime_;

 private:
  friend class EventEngineImpl;

  bool EnableIO(int flags, bool enable);

  ScopedFd fd_;
  Kind kind_ = Kind::kSocket;
  bool broken_ = false;
  std::atomic<IoEvents*> events_ = nullptr;  // the engine's
};

}  // namespace vrn
