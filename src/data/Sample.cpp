/*
 * Turns the body of a package into typed records. DecodeSample picks the ReadRecord overload for
 * the wanted type, which lists the fields in the order of their bytes, and SampleReader takes them
 * off the front one by one. Numbers are copied, but texts are views into the body, so the package
 * must outlive the record. The first field that does not fit ends the decoding with no result.
 */
#include "src/data/Sample.h"

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstring>

namespace {

static_assert(std::endian::native == std::endian::little, "numbers are copied as they come");

constexpr size_t kHeaderSize = 8;
constexpr size_t kNameSize = 16;
constexpr size_t kAddressSize = 16;
constexpr size_t kMaxCmdlineLength = 8100;
constexpr size_t kMaxPathLength = 4096;

// The field types besides numbers.
struct Unused {
  size_t size;
};
struct Bytes {
  std::string_view* text;
  size_t size;
};
// Ends at its first zero byte, or with its array.
struct Name {
  std::string_view* text;
};
// A 32-bit length and the bytes, at the end of a record.
struct Text {
  std::string_view* text;
  size_t limit;
};

// Takes a body's fields one after the other, and never reads outside it.
class SampleReader {
 public:
  explicit SampleReader(std::string_view body) : rest_(body) {}

  // False when the body ends before the fields do.
  template <class... Fields>
  bool Read(Fields... fields) {
    // The fold runs from left to right and stops at the first failure, so the order of the
    // arguments is the layout.
    return (Take(fields) && ...);
  }

 private:
  // The other overloads all end up here, which makes this the one bounds check. A field that does
  // not fit consumes nothing.
  bool Take(Bytes field) {
    if (rest_.size() < field.size) return false;
    *field.text = rest_.substr(0, field.size);
    rest_.remove_prefix(field.size);
    return true;
  }

  bool Take(Unused field) {
    std::string_view bytes;
    return Take(Bytes{&bytes, field.size});
  }

  // Advances by the width of the member itself, so changing an integer's type in a record also
  // changes the layout that is read.
  bool Take(std::integral auto* number) { return CopyTo(number, sizeof(*number)); }

  // Four of the sixteen bytes are the address; the other twelve are skipped.
  bool Take(TcpConnectRecord::Address* address) {
    return CopyTo(address->data(), address->size()) && Take(Unused{kAddressSize - address->size()});
  }

  // Without a zero byte `find` gives npos, and all sixteen characters stay.
  bool Take(Name field) {
    if (!Take(Bytes{field.text, kNameSize})) return false;
    *field.text = field.text->substr(0, field.text->find('\0'));
    return true;
  }

  // Fails only when the length itself is missing. A command line announced with 9000 bytes is cut
  // to 8100, and to 50 if just 50 are left. What is cut off is not skipped, so no field may follow
  // a text.
  bool Take(Text field) {
    uint32_t length = 0;
    return Take(&length) &&
           Take(Bytes{field.text, std::min({size_t{length}, field.limit, rest_.size()})});
  }

  bool CopyTo(void* destination, size_t size) {
    std::string_view bytes;
    if (!Take(Bytes{&bytes, size})) return false;
    // A field may lie at any address within the body, so it is copied and not read through a cast
    // pointer.
    std::memcpy(destination, bytes.data(), size);
    return true;
  }

  std::string_view rest_;
};

constexpr Unused kHeader{kHeaderSize};
constexpr Unused kUnusedWord{sizeof(uint32_t)};

// The layouts. No record has padding.

bool ReadRecord(SampleReader in, SampleHeader* out) {
  return in.Read(&out->magic, &out->proto, &out->major, &out->minor);
}

bool ReadRecord(SampleReader in, ProcBasicInfoRecord* out) {
  return in.Read(kHeader, &out->seq, &out->event_time, &out->start_time, &out->pid,
                 Name{&out->comm}, &out->ppid, &out->uid, &out->gid, &out->euid, &out->egid,
                 &out->init_pid, Name{&out->tty}, &out->sid,
                 Bytes{&out->container_id, kContainerIdLength});
}

bool ReadRecord(SampleReader in, ProcCmdlineRecord* out) {
  return in.Read(kHeader, &out->seq, &out->pid, Text{&out->arguments, kMaxCmdlineLength});
}

bool ReadRecord(SampleReader in, ProcPathRecord* out) {
  // Unlike the command line's record, this one has an unused word between the sequence and the
  // pid.
  return in.Read(kHeader, &out->seq, kUnusedWord, &out->pid, Text{&out->path, kMaxPathLength});
}

bool ReadRecord(SampleReader in, ProcBinInfoRecord* out) {
  return in.Read(kHeader, &out->seq, &out->pid, &out->mode, &out->atime, &out->mtime, &out->ctime,
                 &out->file_size, &out->owner_uid, &out->owner_gid);
}

bool ReadRecord(SampleReader in, ProcForkRecord* out) {
  return in.Read(kHeader, &out->seq, &out->start_time, &out->pid, Name{&out->comm},
                 &out->parent_start_time, &out->ppid, &out->uid, &out->gid);
}

bool ReadRecord(SampleReader in, TcpConnectRecord* out) {
  return in.Read(kHeader, kUnusedWord, &out->event_time, &out->start_time, &out->pid, kUnusedWord,
                 kUnusedWord, &out->src_address, &out->dst_address, &out->src_port, &out->dst_port,
                 &out->family, &out->protocol);
}

bool ReadRecord(SampleReader in, FileOpenRecord* out) {
  return in.Read(kHeader, kUnusedWord, &out->event_time, &out->start_time, &out->pid, &out->flag,
                 &out->dfd, Text{&out->path, kMaxPathLength});
}

}  // namespace

template <class Record>
std::optional<Record> DecodeSample(std::string_view body) {
  Record record{};
  if (!ReadRecord(SampleReader(body), &record)) return std::nullopt;
  return record;
}

// The template's body is visible in this file only, so a new record type needs its line here to
// link.
template std::optional<SampleHeader> DecodeSample(std::string_view);
template std::optional<ProcBasicInfoRecord> DecodeSample(std::string_view);
template std::optional<ProcCmdlineRecord> DecodeSample(std::string_view);
template std::optional<ProcPathRecord> DecodeSample(std::string_view);
template std::optional<ProcBinInfoRecord> DecodeSample(std::string_view);
template std::optional<ProcForkRecord> DecodeSample(std::string_view);
template std::optional<TcpConnectRecord> DecodeSample(std::string_view);
template std::optional<FileOpenRecord> DecodeSample(std::string_view);

bool IsNewerSequence(uint32_t stored, uint32_t received) {
  constexpr uint32_t kUpperHalf = 0x80000000;
  constexpr uint32_t kLastAfterWrap = 0x7ffffffe;
  // Stored 0xfffffff0 and received 5 is newer by the second test, as the counter has wrapped.
  // Stored 10 and received 9 is not, nor are equal numbers.
  return stored < received || (stored >= kUpperHalf && received <= kLastAfterWrap);
}

bool IsValidContainerId(std::string_view text) {
  const auto is_allowed = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); };
  return text.size() == kContainerIdLength && std::all_of(text.begin(), text.end(), is_allowed);
}
