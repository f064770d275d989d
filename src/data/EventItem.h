#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "src/common/Format.h"
#include "src/common/JsonWriter.h"
#include "src/data/DataFilter/EventFields.h"
#include "src/data/DataFilter/ProcFilter.h"
#include "src/data/EventFacts.h"

// What the three event messages have in common.

// "N/A" for the time 0.
std::string DateTimeOrNA(int64_t seconds);
std::string QuickTimeOrNA(int64_t seconds);

template <class Field>
void FillContainerFields(const ContainerFacts& container, kata::FieldVector<Field>& fields) {
  fields[Field::kContainerId] = OrNA(container.container_id);
  fields[Field::kContainerName] = OrNA(container.container_name);
  fields[Field::kContainerImageId] = OrNA(container.image_id);
  fields[Field::kContainerImageName] = OrNA(container.image_name);
  fields[Field::kContainerMip] = OrNA(container.requested_ip);
  fields[Field::kContainerHostname] = OrNA(container.hostname);
}

template <class Field>
void FillK8sFields(const ContainerFacts& container, kata::FieldVector<Field>& fields) {
  fields[Field::kK8sPodName] = OrNA(container.k8s_pod_name);
  fields[Field::kK8sNamespace] = OrNA(container.k8s_namespace);
  fields[Field::kK8sNodeId] = OrNA(container.k8s_node_id);
  fields[Field::kK8sNodeName] = OrNA(container.k8s_node_name);
  fields[Field::kK8sClusterId] = OrNA(container.k8s_cluster_id);
}

template <class Field>
void FillParentFields(const std::optional<ProcSummary>& parent, kata::FieldVector<Field>& fields) {
  fields[Field::kPpid] = parent ? std::to_string(parent->pid) : std::string(kNotAvailable);
  fields[Field::kParentPath] = parent ? OrNA(parent->exe_path) : kNotAvailable;
  fields[Field::kParentStartTime] = DateTimeOrNA(parent ? parent->start_time : 0);
}

template <class Field>
void FillServiceFields(const std::optional<ProcSummary>& service,
                       kata::FieldVector<Field>& fields) {
  fields[Field::kSrvCmd] = service ? OrNA(service->cmdline) : kNotAvailable;
  fields[Field::kSrvComm] = service ? OrNA(service->comm) : kNotAvailable;
  fields[Field::kSrvPid] = std::to_string(service ? service->pid : 0);
}

// What the filter said of one event, and what follows for its item.
class FilterVerdict {
 public:
  template <class Fields>
  using Entry = bool (kata::CProcFilter::*)(std::string*, std::string*, bool*, const Fields&,
                                            int32_t);

  // An event that no rule looks at keeps `mark`, followed by "0". `log_prefix` names the kind.
  FilterVerdict(std::string_view mark, const char* log_prefix)
      : mark_(mark), log_prefix_(log_prefix) {}

  // Also blanks the command chain, when the filter's level asks for that.
  template <class Field>
  void Ask(Entry<kata::FieldVector<Field>> entry, kata::FieldVector<Field>& fields, size_t length) {
    kata::CProcFilter* filter = kata::CProcFilter::GetInstance();
    if (!filter) return;
    filtered_ = (filter->*entry)(&mark_, &ccp_, &log_match_, fields, static_cast<int32_t>(length));
    level_ = filter->GetLevel();
    Log();
    if (IsBlanked()) fields[Field::kCmdChain] = kNotAvailable;
  }

  bool IsDropped() const { return filtered_ && level_ == kata::CProcFilter::kLevelDrop; }
  bool IsBlanked() const { return filtered_ && level_ == kata::CProcFilter::kLevelBlank; }

  // The verdict's three members; each message has its own order for them. "CCP" is a text that
  // the item may have to shorten.
  std::string CcpText() const;
  void WriteLogMatch(JsonWriter& json) const;
  void WriteMark(JsonWriter& json) const;

 private:
  void Log() const;

  std::string mark_;
  const char* const log_prefix_;
  std::string ccp_;
  bool log_match_ = false;
  bool filtered_ = false;
  int32_t level_ = kata::CProcFilter::kLevelOff;
};

// The exception key of an item that had to be shortened to fit into a message.
inline constexpr std::string_view kCutMsgKey = "vexa_cut_msg";

// An item as `write` writes it, each of `long_texts` once. One larger than `limit` bytes has those
// long texts shortened, the
// longest first, each cut between two characters, until it fits, and is counted under
// kCutMsgKey. When even that cannot make it fit, the texts are left whole and the item is
// answered as it is, too large. `write` is called again after the texts have changed.
std::string FitItem(size_t limit, std::span<std::string* const> long_texts,
                    const std::function<void(JsonWriter&)>& write);

// The item's texts at these positions, and its "CCP".
template <class Field, size_t kCount>
std::array<std::string*, kCount + 1> LongTexts(const std::array<Field, kCount>& positions,
                                               kata::FieldVector<Field>& fields, std::string* ccp) {
  std::array<std::string*, kCount + 1> texts;
  for (size_t i = 0; i < kCount; ++i) texts[i] = &fields[positions[i]];
  texts[kCount] = ccp;
  return texts;
}

template <class Field>
void WriteFields(kata::FieldTable table, const kata::FieldVector<Field>& fields, JsonWriter& json) {
  for (const kata::NamedField& field : table) json.Member(field.name, fields[field]);
}
