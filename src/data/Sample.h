#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The records that a guest's probes write, one to a package. Times are nanoseconds since the
// guest's boot. The texts of a decoded record refer to the package.

inline constexpr size_t kContainerIdLength = 64;

enum class SampleFamily : uint8_t {
  MULTIDATA_PROCESS = 1,
  CONF_TCP_NETSTAT = 2,
  CONF_FILE_EVENT = 3,
};

// The family in the high byte, the kind within it in the low one.
enum class SampleKind : uint16_t {
  PROC_BASIC_INFO = 0x101,
  PROC_CMDLINE = 0x102,
  PROC_BIN_INFO = 0x103,
  PROC_EXE_PATH = 0x104,
  PROC_CWD = 0x105,
  PROC_FORK = 0x106,
  TCP_CONNECT = 0x201,
  FILE_OPEN = 0x301,
};

struct SampleHeader {
  static constexpr uint32_t kMagic = 0x4D544454;
  static constexpr uint16_t kProto = 1;

  SampleFamily family() const { return static_cast<SampleFamily>(major); }
  SampleKind kind() const { return static_cast<SampleKind>(major << 8 | minor); }

  uint32_t magic;
  uint16_t proto;
  uint8_t major;
  uint8_t minor;
};

// An exec comes as up to five records with the same `seq`; this is the first.
struct ProcBasicInfoRecord {
  uint32_t seq;
  uint64_t event_time;
  uint64_t start_time;
  uint32_t pid;
  std::string_view comm;
  uint32_t ppid;
  int32_t uid;
  int32_t gid;
  int32_t euid;
  int32_t egid;
  uint32_t init_pid;  // of the container
  std::string_view tty;
  int32_t sid;
  std::string_view container_id;  // unchecked
};

struct ProcCmdlineRecord {
  uint32_t seq;
  uint32_t pid;
  std::string_view arguments;  // each ended by a zero byte
};

// The executable's path, or the working directory.
struct ProcPathRecord {
  uint32_t seq;
  uint32_t pid;
  std::string_view path;
};

// The attributes of the executable file.
struct ProcBinInfoRecord {
  uint32_t seq;
  uint32_t pid;
  uint32_t mode;
  int64_t atime;
  int64_t mtime;
  int64_t ctime;
  int64_t file_size;
  int32_t owner_uid;
  int32_t owner_gid;
};

struct ProcForkRecord {
  uint32_t seq;
  uint64_t start_time;
  uint32_t pid;
  std::string_view comm;
  uint64_t parent_start_time;
  uint32_t ppid;
  int32_t uid;
  int32_t gid;
};

struct TcpConnectRecord {
  using Address = std::array<uint8_t, 4>;

  uint64_t event_time;
  uint64_t start_time;
  uint32_t pid;
  Address src_address;
  Address dst_address;
  uint16_t src_port;
  uint16_t dst_port;
  uint16_t family;
  uint16_t protocol;
};

struct FileOpenRecord {
  uint64_t event_time;
  uint64_t start_time;
  uint32_t pid;
  uint32_t flag;
  int32_t dfd;
  std::string_view path;
};

// Decodes a package's body as one of the records above, or just its header. Nothing when the body
// is shorter than the record's fixed part; a text is cut to its limit and to the bytes present.
template <class Record>
std::optional<Record> DecodeSample(std::string_view body);

inline int64_t GuestTimeToSeconds(uint64_t boot_time, uint64_t nanoseconds) {
  constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
  return static_cast<int64_t>(boot_time + nanoseconds / kNanosecondsPerSecond);
}

// Also true for a counter that has wrapped.
bool IsNewerSequence(uint32_t stored, uint32_t received);

// Digits and lower-case letters only, and the full length.
bool IsValidContainerId(std::string_view text);
