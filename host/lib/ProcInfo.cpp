#include "host/api/ProcInfo.h"

#include <utility>

#include "host/lib/JsonText.h"

namespace {

// Each record has a copy of its chain, so an endless line of descendants must not make it endless.
// A longer chain keeps the service process and the nearest ancestors.
constexpr size_t kMaxChainEntries = 32;

// Takes the counted links out of `record`; the references are then `*owed`.
void TakeLinks(CProcInfo* record, std::vector<CProcInfo*>* owed) {
  if (CProcInfo* parent = std::exchange(record->parent, nullptr)) owed->push_back(parent);
  CProcInfo* service = std::exchange(record->service_process, nullptr);
  if (service && service != record) owed->push_back(service);
}

void GiveBack(std::vector<CProcInfo*> owed) {
  while (!owed.empty()) {
    CProcInfo* record = owed.back();
    owed.pop_back();
    if (--record->ref_count > 0) continue;
    TakeLinks(record, &owed);
    delete record;
  }
}

void LinkService(CProcInfo* record, CProcInfo* service) {
  if (service != record) ++service->ref_count;
  CProcInfo* previous = std::exchange(record->service_process, service);
  if (previous && previous != record) GiveBack({previous});
}

}  // namespace

CProcInfo::CProcInfo(uint32_t pid, uint32_t ppid, uint32_t sequence)
    : pid(pid), ppid(ppid), sequence(sequence) {}

CProcInfo::~CProcInfo() {
  std::vector<CProcInfo*> owed;
  TakeLinks(this, &owed);
  GiveBack(std::move(owed));
}

bool CProcInfo::IsServiceProcess() const { return ppid <= 1 || pid == init_pid; }

void CProcInfo::PromoteToServiceProcess() {
  LinkService(this, this);
  chain_entries = {{pid, cmdline}};
}

void CProcInfo::InheritServiceInfo(const CProcInfo* from) {
  LinkService(this, from->service_process);
  chain_entries = from->chain_entries;
  if (chain_entries.size() >= kMaxChainEntries) chain_entries.erase(chain_entries.begin() + 1);
  chain_entries.push_back({pid, cmdline});
}

void CProcInfo::ComputeCmdChainString() {
  cmd_chain_text.clear();
  if (chain_entries.empty()) return;

  cmd_chain_text = standin::WriteJson([this](standin::Writer& json) {
    json.StartArray();
    for (const ChainEntry& entry : chain_entries) {
      json.StartObject();
      json.String(std::to_string(entry.pid));
      json.String(entry.cmdline);
      json.EndObject();
    }
    json.EndArray();
  });
}
