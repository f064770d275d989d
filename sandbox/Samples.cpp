#include "sandbox/Samples.h"

#include <arpa/inet.h>

#include "sandbox/Bytes.h"

// The offsets are spelled out on purpose: they are a second, independent statement of the format
// that the module decodes.
namespace sandbox {
namespace {

enum Major : uint8_t { kProcess = 1, kTcp = 2, kFile = 3 };
enum Minor : uint8_t {
  kBasicInfo = 1,
  kCmdline = 2,
  kBinInfo = 3,
  kExePath = 4,
  kCwd = 5,
  kFork = 6,
  kConnect = 1,
  kOpen = 1,
};
enum PackageKind : uint32_t { kSample = 0, kLost = 1 };

constexpr uint16_t kFormatVersion = 1;
constexpr size_t kHeaderSize = 8;
constexpr size_t kNameSize = 16;
constexpr size_t kContainerIdSize = 64;

std::string Blank(uint8_t major, uint8_t minor, size_t size) {
  std::string record(size, '\0');
  PutText(&record, 0, 4, "TDTM");
  Put16(&record, 4, kFormatVersion);
  record[6] = static_cast<char>(major);
  record[7] = static_cast<char>(minor);
  return record;
}

// A text's length is the last word of the fixed part.
std::string WithText(std::string record, std::string_view text) {
  Put32(&record, record.size() - sizeof(uint32_t), text.size());
  record += text;
  return record;
}

std::string PathRecord(Minor minor, const ExecSample& exec, std::string_view path) {
  std::string record = Blank(kProcess, minor, 24);
  Put32(&record, 8, exec.seq.value_or(0));
  Put32(&record, 16, exec.pid);
  return WithText(std::move(record), path);
}

void PutAddress(std::string* record, size_t offset, const std::string& dotted) {
  inet_pton(AF_INET, dotted.c_str(), record->data() + offset);
}

}  // namespace

std::string ExecSample::ExePath() const {
  if (!exe.empty() || argv.empty()) return exe;
  return argv[0].starts_with('/') ? argv[0] : "/usr/bin/" + argv[0];
}

std::string ExecSample::Comm() const {
  if (!comm.empty()) return comm;
  const std::string path = ExePath();
  return path.substr(path.rfind('/') + 1, kNameSize - 1);
}

std::string ExecSample::Cmdline() const {
  std::string text;
  for (const std::string& argument : argv) text.append(argument).push_back('\0');
  return text;
}

std::string HeaderRecord(uint8_t major, uint8_t minor) { return Blank(major, minor, kHeaderSize); }

std::string BasicInfoRecord(const ExecSample& exec) {
  std::string record = Blank(kProcess, kBasicInfo, 156);
  Put32(&record, 8, exec.seq.value_or(0));
  Put64(&record, 12, exec.time_ns);
  Put64(&record, 20, exec.start_ns);
  Put32(&record, 28, exec.pid);
  PutText(&record, 32, kNameSize, exec.Comm());
  Put32(&record, 48, exec.ppid);
  Put32(&record, 52, exec.uid);
  Put32(&record, 56, exec.gid);
  Put32(&record, 60, exec.euid.value_or(exec.uid));
  Put32(&record, 64, exec.egid.value_or(exec.gid));
  Put32(&record, 68, exec.init_pid);
  PutText(&record, 72, kNameSize, exec.tty);
  Put32(&record, 88, exec.sid);
  PutText(&record, 92, kContainerIdSize, exec.container_id);
  return record;
}

std::string CmdlineRecord(const ExecSample& exec) {
  std::string record = Blank(kProcess, kCmdline, 20);
  Put32(&record, 8, exec.seq.value_or(0));
  Put32(&record, 12, exec.pid);
  return WithText(std::move(record), exec.Cmdline());
}

std::string ExePathRecord(const ExecSample& exec) {
  return PathRecord(kExePath, exec, exec.ExePath());
}

std::string BinInfoRecord(const ExecSample& exec) {
  std::string record = Blank(kProcess, kBinInfo, 60);
  Put32(&record, 8, exec.seq.value_or(0));
  Put32(&record, 12, exec.pid);
  Put32(&record, 16, exec.file.mode);
  Put64(&record, 20, exec.file.atime);
  Put64(&record, 28, exec.file.mtime);
  Put64(&record, 36, exec.file.ctime);
  Put64(&record, 44, exec.file.size);
  Put32(&record, 52, exec.file.uid);
  Put32(&record, 56, exec.file.gid);
  return record;
}

std::string CwdRecord(const ExecSample& exec) { return PathRecord(kCwd, exec, exec.cwd); }

std::vector<std::string> ExecRecords(const ExecSample& exec) {
  return {BasicInfoRecord(exec), CmdlineRecord(exec), ExePathRecord(exec), BinInfoRecord(exec),
          CwdRecord(exec)};
}

std::string ForkRecord(const ForkSample& fork) {
  std::string record = Blank(kProcess, kFork, 60);
  Put32(&record, 8, fork.seq.value_or(0));
  Put64(&record, 12, fork.start_ns);
  Put32(&record, 20, fork.pid);
  PutText(&record, 24, kNameSize, fork.comm);
  Put64(&record, 40, fork.parent_start_ns);
  Put32(&record, 48, fork.ppid);
  Put32(&record, 52, fork.uid);
  Put32(&record, 56, fork.gid);
  return record;
}

std::string ConnectRecord(const ConnectSample& connect) {
  std::string record = Blank(kTcp, kConnect, 80);
  Put64(&record, 12, connect.time_ns);
  Put64(&record, 20, connect.start_ns);
  Put32(&record, 28, connect.pid);
  PutAddress(&record, 40, connect.source);
  PutAddress(&record, 56, connect.destination);
  Put16(&record, 72, connect.source_port);
  Put16(&record, 74, connect.destination_port);
  Put16(&record, 76, AF_INET);
  Put16(&record, 78, IPPROTO_TCP);
  return record;
}

std::string OpenRecord(const OpenSample& open) {
  std::string record = Blank(kFile, kOpen, 44);
  Put64(&record, 12, open.time_ns);
  Put64(&record, 20, open.start_ns);
  Put32(&record, 28, open.pid);
  Put32(&record, 32, open.flag);
  Put32(&record, 36, open.dfd);
  return WithText(std::move(record), open.path);
}

std::string Package(uint32_t kind, std::string_view body) {
  std::string package(kPackageHeadSize, '\0');
  PutText(&package, 0, 4, "DASD");
  Put32(&package, 4, kPackageHeadSize + body.size());
  Put32(&package, 8, kind);
  package += body;
  return package;
}

std::string SamplePackage(std::string_view record) { return Package(kSample, record); }

std::string LostPackage(uint64_t lost_count) {
  std::string body(16, '\0');
  Put64(&body, 8, lost_count);
  return Package(kLost, body);
}

std::string ExecPackages(const ExecSample& exec) {
  std::string packages;
  for (const std::string& record : ExecRecords(exec)) packages += SamplePackage(record);
  return packages;
}

std::string ContainerId(std::string_view name) {
  std::string id = Hex(name);
  id.resize(kContainerIdSize, '0');
  return id;
}

}  // namespace sandbox
