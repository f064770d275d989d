#include "src/data/PodProcReader.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>

#include "host/api/Log.h"
#include "src/common/FileName.h"
#include "src/data/Sample.h"

namespace {

// Positions in a stat line, counted from the state, which follows the command name.
constexpr int kStatPpidField = 1;
constexpr int kStatStartTimeField = 19;

std::string ProcPath(uint32_t pid, std::string_view name) {
  return ("/proc/" + std::to_string(pid) + "/").append(name);
}

// `raw` ends with a zero byte.
void JoinArguments(std::string_view raw, std::string* cmdline, std::string* arg_index) {
  *arg_index = "0";
  size_t next_start = 0;
  for (size_t start = raw.find_first_not_of('\0'); start != std::string_view::npos;
       start = raw.find_first_not_of('\0', next_start)) {
    const size_t end = raw.find('\0', start);
    if (next_start > 0) {
      *cmdline += ' ';
      arg_index->append(",").append(std::to_string(next_start));
    }
    cmdline->append(raw, start, end - start);
    arg_index->append(",").append(std::to_string(end - 1));
    next_start = end + 1;
  }
}

template <class Number>
bool ReadStatField(std::string_view fields, int position, Number* value) {
  for (int i = 0; i < position; ++i) {
    const size_t next = fields.find_first_not_of(' ', fields.find(' '));
    if (next == std::string_view::npos) return false;
    fields.remove_prefix(next);
  }
  return std::from_chars(fields.data(), fields.data() + fields.size(), *value).ec == std::errc();
}

}  // namespace

PodProcReader::PodProcReader(const IPodDataContext& context)
    : pod_service_(context.GetPodService()) {
  VRN_LOG(kDebug, "PodProcReader boot:%" PRIu64 " context:%p", context.GetPodInfo().boot_time,
          static_cast<void*>(pod_service_.get()));
}

int PodProcReader::ReadFile(const std::string& path, std::string* text) const {
  if (!pod_service_) return 0;
  char buffer[kMaxReadSize];
  const int result = pod_service_->ReadFile(path.c_str(), 0, kMaxReadSize, buffer, nullptr);
  text->assign(buffer, std::clamp<int>(result, 0, kMaxReadSize));
  return result;
}

bool PodProcReader::ReadLink(const std::string& path, std::string* target) const {
  if (!pod_service_) return false;
  int error_code = 0;
  *target = pod_service_->ReadLink(path.c_str(), &error_code, nullptr);
  if (!target->empty()) return true;
  VRN_LOG(kError, "PodProcReader read link failed! err:%d path:%s", error_code, path.c_str());
  return false;
}

bool PodProcReader::ReadExe(uint32_t pid, std::string* path) const {
  return ReadLink(ProcPath(pid, "exe"), path);
}

bool PodProcReader::ReadCmdline(uint32_t pid, std::string* cmdline, std::string* arg_index) const {
  cmdline->clear();
  arg_index->clear();
  if (!pod_service_) return false;

  const std::string path = ProcPath(pid, "cmdline");
  std::string raw;
  if (ReadFile(path, &raw) < 1) {
    VRN_LOG(kDebug, "PodProcReader read file failed! %s", path.c_str());
    return false;
  }
  if (raw.size() == kMaxReadSize) raw.back() = '\0';
  if (raw.back() != '\0') raw += '\0';

  JoinArguments(raw, cmdline, arg_index);
  VRN_LOG(kDebug, "cmd:%s,index:%s", cmdline->c_str(), arg_index->c_str());
  return true;
}

bool PodProcReader::ReadStat(uint32_t pid, uint64_t* start_ticks, uint32_t* ppid) const {
  *ppid = 0;
  std::string line;
  if (ReadFile(ProcPath(pid, "stat"), &line) < 1) return false;

  // A process chooses its own name, brackets included; what follows the last one is the kernel's.
  constexpr std::string_view kNameEnd = ") ";
  const size_t name_end = line.rfind(kNameEnd.front());
  if (name_end == std::string::npos || name_end + kNameEnd.size() >= line.size()) return false;
  std::string_view fields = line;
  fields.remove_prefix(name_end + kNameEnd.size());
  return ReadStatField(fields, kStatPpidField, ppid) &&
         ReadStatField(fields, kStatStartTimeField, start_ticks);
}

bool PodProcReader::ReadCgroup(uint32_t pid, std::string* text) const {
  return ReadFile(ProcPath(pid, "cgroup"), text) > 0;
}

bool PodProcReader::ReadComm(uint32_t pid, std::string* comm) const {
  if (ReadFile(ProcPath(pid, "comm"), comm) < 1) return false;
  if (comm->ends_with('\n')) comm->pop_back();
  return true;
}

bool PodProcReader::ReadCmdlineAndComm(uint32_t pid, bool want_cmdline, bool want_comm,
                                       std::string* cmdline, std::string* comm) const {
  std::string arg_index;
  if (want_cmdline) ReadCmdline(pid, cmdline, &arg_index);
  if (want_comm) ReadComm(pid, comm);
  return !cmdline->empty() || !comm->empty();
}

bool PodProcReader::FillProcItem(CProcItem* item) const {
  if (!ReadCmdline(item->pid, &item->cmdline, &item->arg_index)) return false;
  if (!ReadExe(item->pid, &item->exe_path)) return false;
  uint32_t ppid = 0;
  ReadStat(item->pid, &item->start_ticks, &ppid);
  item->exe_name = GetFileName(item->exe_path);
  ReadCgroup(item->pid, &item->cgroup_text);
  if (item->ppid == 0) item->ppid = ppid;
  return true;
}

bool GetContainerIdFromCgroup(std::string_view text, std::string* id) {
  const size_t line_end = text.find('\n', text.find("devices:"));
  if (line_end == std::string_view::npos) return false;
  const size_t slash = text.rfind('/', line_end);
  if (slash == std::string_view::npos || line_end - slash - 1 != kContainerIdLength) return false;
  *id = text.substr(slash + 1, kContainerIdLength);
  return true;
}
