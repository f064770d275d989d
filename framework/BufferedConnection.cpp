/*
 * Cuts a byte stream into packages and buffers what cannot be sent at once. Incoming bytes fill
 * the head, which tells the body's size, and then the body; the whole package goes to OnPackage.
 * Outgoing bytes go straight to the socket unless older ones still wait. Errors of either
 * direction end in Break.
 */
#include "framework/BufferedConnection.h"

#include <algorithm>

namespace vrn {
namespace {

constexpr size_t kInitialUnsentCapacity = 1024;

}  // namespace

BufferedConnection::BufferedConnection() { unsent_.reserve(kInitialUnsentCapacity); }

void BufferedConnection::OnReadable() {
  if (!IsActive()) return;
  head_.resize(GetPackageBodySize(nullptr, 0));

  // OnPackage may destroy this connection, so the watch is asked before any member is touched
  // again.
  const Lifetime::Watch watch(lifetime_);
  // The limit keeps one busy peer from holding the thread.
  for (int reads = 0; reads < kMaxReadsPerEvent; ++reads) {
    const int count = ReadSome();
    if (count == kIoWouldBlock) break;
    if (count < 0) return Break();
    received_ += count;

    if (received_ == HeadSize() && !BeginBody()) return Break();
    if (received_ == HeadSize() + body_size_) {
      const bool paused = OnPackage(TakePackage()) < 0;
      if (watch.Ended() || paused || !IsActive()) return;
    }
  }
  EnableRead(true);
}

int BufferedConnection::ReadSome() {
  // Never asks for more than the current head or package lacks, so the next package's bytes stay
  // in the socket.
  if (!package_) return Read(head_.data() + received_, HeadSize() - received_);
  return Read(package_->buffer() + received_, HeadSize() + body_size_ - received_);
}

bool BufferedConnection::BeginBody() {
  const int body_size = GetPackageBodySize(head_.data(), HeadSize());
  // Refuses a bad size before memory is taken for it.
  if (body_size < 0 || body_size > kMaxBodySize) return false;
  body_size_ = body_size;
  package_ = PackageImpl::Create(head_, body_size_);
  return true;
}

scoped_refptr<Package> BufferedConnection::TakePackage() {
  received_ = 0;
  body_size_ = 0;
  // The move empties package_, which sends ReadSome back to reading a head.
  return std::move(package_);
}

int BufferedConnection::Send(const void* data, int length) {
  if (!IsActive()) return kIoNotActive;
  const int result = WriteOrKeep(static_cast<const char*>(data), length);
  if (result < 0 && result != kIoWouldBlock) {
    Break();
  } else if (!unsent_.empty()) {
    EnableWrite(true);
  }
  return result;
}

int BufferedConnection::WriteOrKeep(const char* data, int length) {
  if (!unsent_.empty()) {
    const int flushed = Write(unsent_.data(), static_cast<int>(unsent_.size()));
    if (flushed < 0) return flushed;
    unsent_.erase(0, flushed);
  }
  if (!data || length < 1) return 0;

  // New bytes must not overtake kept ones.
  const int written = unsent_.empty() ? Write(data, length) : 0;
  if (written < 0) return written;
  // With 500 bytes to send, 200 written and room for 100, the result is 300, and the caller still
  // has the rest.
  const int kept = std::min(length - written, kMaxUnsentBytes - static_cast<int>(unsent_.size()));
  unsent_.append(data + written, kept);
  return written + kept;
}

int BufferedConnection::SendPackage(const void* head, const void* body, int body_length) {
  const int result = Send(head, GetPackageBodySize(nullptr, 0));
  return result > 0 ? Send(body, body_length) : result;
}

}  // namespace vrn
