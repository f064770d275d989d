#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a guest's probes report, and its bytes on the data channel. Times are nanoseconds since the
// guest's boot. Texts are written whole, even beyond what the module uses of them.
namespace sandbox {

inline constexpr uint64_t kSecondNs = 1'000'000'000;
// A process is known by its pid and its start, so samples that leave the start alone agree on it.
inline constexpr uint64_t kDefaultStartNs = 100 * kSecondNs;

struct Executable {
  uint32_t mode = 0100755;
  uint64_t atime = 0;
  uint64_t mtime = 0;
  uint64_t ctime = 0;
  uint64_t size = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

struct ExecSample {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  std::vector<std::string> argv;
  std::string exe;   // empty: argv[0], in /usr/bin unless it is absolute
  std::string comm;  // empty: the executable's name
  std::string cwd = "/";
  std::string container_id;  // 64 characters, or empty outside containers
  uint32_t init_pid = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::optional<uint32_t> euid;  // none: uid
  std::optional<uint32_t> egid;  // none: gid
  std::string tty;
  uint32_t sid = 0;
  uint64_t start_ns = kDefaultStartNs;
  uint64_t time_ns = kDefaultStartNs;
  std::optional<uint32_t> seq;  // none: the next one of the Probes, or else 0
  Executable file;

  std::string ExePath() const;
  std::string Comm() const;
  // Each argument, ended by a zero byte.
  std::string Cmdline() const;
};

struct ForkSample {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  std::string comm;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t start_ns = kDefaultStartNs;
  uint64_t parent_start_ns = kDefaultStartNs;
  std::optional<uint32_t> seq;
};

struct ConnectSample {
  uint32_t pid = 0;
  std::string source = "10.0.0.2";  // dotted IPv4
  uint16_t source_port = 40000;
  std::string destination = "192.0.2.1";
  uint16_t destination_port = 443;
  uint64_t start_ns = kDefaultStartNs;
  uint64_t time_ns = kDefaultStartNs;
};

struct OpenSample {
  uint32_t pid = 0;
  std::string path;
  uint32_t flag = 0;
  int32_t dfd = -100;  // AT_FDCWD
  uint64_t start_ns = kDefaultStartNs;
  uint64_t time_ns = kDefaultStartNs;
};

// Sample records: each is the body of one package.
std::string HeaderRecord(uint8_t major, uint8_t minor);
std::string BasicInfoRecord(const ExecSample& exec);
std::string CmdlineRecord(const ExecSample& exec);
std::string ExePathRecord(const ExecSample& exec);
std::string BinInfoRecord(const ExecSample& exec);
std::string CwdRecord(const ExecSample& exec);
// The five above, in that order.
std::vector<std::string> ExecRecords(const ExecSample& exec);
std::string ForkRecord(const ForkSample& fork);
std::string ConnectRecord(const ConnectSample& connect);
std::string OpenRecord(const OpenSample& open);

// Packages of the data channel, head included.
inline constexpr size_t kPackageHeadSize = 12;
std::string Package(uint32_t kind, std::string_view body);
std::string SamplePackage(std::string_view record);
std::string LostPackage(uint64_t lost_count);
// The five packages of an exec, end to end.
std::string ExecPackages(const ExecSample& exec);

// A well-formed container id made of the name's bytes in hexadecimal, filled up with zeros.
std::string ContainerId(std::string_view name);

}  // namespace sandbox
