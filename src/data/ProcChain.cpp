// How PodProcInfoMan connects a record to its ancestors, so that the host can give it a chain.

#include <algorithm>
#include <vector>

#include "host/api/Log.h"
#include "src/data/PodProcInfoMan.h"

namespace {

constexpr size_t kMaxAncestors = 30;

// Ascending, each followed by a space.
std::string PidList(const std::vector<ProcRef>& line) {
  std::vector<uint32_t> pids;
  pids.reserve(line.size());
  for (const ProcRef& record : line) pids.push_back(record.pid());
  std::sort(pids.begin(), pids.end());

  std::string text;
  for (const uint32_t pid : pids) text.append(std::to_string(pid)).append(" ");
  return text;
}

}  // namespace

bool PodProcInfoMan::ComputeProcChain(const ProcRef& record) {
  if (!record) return false;
  // The record, then its ancestors.
  std::vector<ProcRef> line{record};
  switch (ConnectToService(&line)) {
    case WalkEnd::kService:
      return true;
    case WalkEnd::kLoop:
      VRN_LOG(kWarn, "Kata compute proc chain,pid loop:%s", PidList(line).c_str());
      break;
    case WalkEnd::kTooDeep:
      VRN_LOG(kWarn, "Kata compute proc chain, pid chain too large:%u", line.back().pid());
      break;
  }
  return false;
}

PodProcInfoMan::WalkEnd PodProcInfoMan::ConnectToService(std::vector<ProcRef>* line) {
  ProcTableLock hold;
  while (!line->back()->service_process) {
    const ProcRef& top = line->back();
    if (top->IsServiceProcess()) {
      top->PromoteToServiceProcess();
      break;
    }
    const auto is_parent = [ppid = top->ppid](const ProcRef& seen) { return seen.pid() == ppid; };
    if (std::any_of(line->begin(), line->end(), is_parent)) return WalkEnd::kLoop;
    if (line->size() > kMaxAncestors) return WalkEnd::kTooDeep;
    line->push_back(ChainParent(top));
  }

  for (size_t i = line->size() - 1; i > 0; --i) (*line)[i - 1]->InheritServiceInfo(&*(*line)[i]);
  return WalkEnd::kService;
}

ProcRef PodProcInfoMan::ChainParent(const ProcRef& record) {
  if (!record->parent && !LinkParent(record)) {
    const ProcRef placeholder = FindOrCreateProcInfo(record->pod_id, record->ppid, {.force = true});
    placeholder->obj_id = record->obj_id;
    SetParent(&*record, &*placeholder);
  }
  return AddRefProcInfo(record->parent);
}

void PodProcInfoMan::ComputeCmdChainString(const ProcRef& record) {
  if (!record) return;
  ProcTableLock hold;
  record->ComputeCmdChainString();
}

void PodProcInfoMan::UpdateChainEntry(const ProcRef& record, const ProcRef& service) {
  if (!record || !service) return;
  ProcTableLock hold;
  if (service->cmdline.empty()) return;

  auto& entries = record->chain_entries;
  const auto entry = std::find_if(entries.rbegin(), entries.rend(), [&](const auto& candidate) {
    return candidate.pid == service.pid() && candidate.cmdline.empty();
  });
  if (entry == entries.rend()) return;
  entry->cmdline = service->cmdline;
  record->cmd_chain_text.clear();
  record->ComputeCmdChainString();
}
