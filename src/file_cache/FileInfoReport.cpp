/*
 * Turns one hashed file into a JSON item for the server and queues it through PodDataSender.
 * ReportHashResult picks a row of kReportKinds by file type; the row's builder looks up the
 * process and container with FindOrigin, copies the guest's strings into GuestTexts and has
 * FitItem produce the item within the sender's size limit. The builders share the Add helpers, but
 * differ in member names and in what they write when the process or container is unknown. No state
 * is kept between calls.
 */
#include "src/file_cache/FileInfoReport.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <span>

#include "host/api/Log.h"
#include "host/api/MsgTransmit.h"
#include "host/api/StringUtil.h"
#include "src/common/Format.h"
#include "src/common/JsonWriter.h"
#include "src/common/Text.h"
#include "src/data/ContainerInfoManager.h"
#include "src/data/EventItem.h"
#include "src/data/PodDataSender.h"

namespace {

// The values of "source".
constexpr int kBinFromProcess = 1;
constexpr int kBinWithoutProcess = 3;
constexpr int kScriptFromProcess = 31;
constexpr int kScriptWithoutProcess = 32;

// The process that touched a file, and its container, as far as they are known.
struct Origin {
  // Null without a process, a container manager or a record of the container. The record is
  // reached through `info`, so use the pointer only while this Origin lives.
  const ContainerRecord* container() const { return info ? &info->GetRecord() : nullptr; }

  bool has_process = false;
  uint32_t pid = 0;
  std::string cmdline;
  std::string container_id;
  // May be null while `container_id` is set, which is how ReportBinInfo tells an unknown container
  // from none.
  vrn::scoped_refptr<ContainerInfo> info;
};

Origin FindOrigin(const PendingFileEvent& event) {
  // Without a process record nothing is looked up and the defaults stand: pid 0, empty texts, no
  // container.
  if (!event.proc) return {};
  Origin origin = {.has_process = true,
                   .pid = event.proc.pid(),
                   .cmdline = event.proc.Get(&CProcInfo::cmdline),
                   .container_id = event.ContainerId()};
  if (CContainerInfoManager* containers = CContainerInfoManager::GetInstance()) {
    origin.info = containers->GetContainerInfo(origin.container_id);
  }
  return origin;
}

// What a bin item says of a container that the runtime does not know.
ContainerRecord UnknownContainer(const std::string& container_id) {
  // `has_k8s_info` is set below so that AddKubernetes does not skip the placeholders. The
  // requested address and the hostname are not filled in here; AddAddress passes them through
  // OrNA.
  const std::string unknown(kNotAvailable);
  return {.container_id = container_id,
          .container_name = unknown,
          .image_name = unknown,
          .image_id = unknown,
          .has_k8s_info = true,
          .k8s_pod_name = unknown,
          .k8s_namespace = unknown,
          .k8s_node_id = unknown,
          .k8s_node_name = unknown,
          .k8s_cluster_id = unknown};
}

void AddContainer(const ContainerRecord& container, std::string_view inner_path, JsonWriter* json) {
  json->Member("container_id", container.container_id)
      .Member("container_name", container.container_name)
      .Member("container_image_id", container.image_id)
      .Member("container_image_name", container.image_name)
      .Member("container_inner_path", inner_path);
}

void AddAddress(const ContainerRecord& container, JsonWriter* json) {
  json->Member("container_mip", OrNA(container.requested_ip))
      .Member("container_hostname", OrNA(container.hostname));
}

void AddKubernetes(const ContainerRecord& container, JsonWriter* json) {
  if (!container.has_k8s_info) return;
  json->Member("k8s_pod_name", container.k8s_pod_name)
      .Member("k8s_cluster_id", container.k8s_cluster_id)
      .Member("k8s_namespace", container.k8s_namespace)
      .Member("k8s_node_id", container.k8s_node_id)
      .Member("k8s_node_name", container.k8s_node_name);
}

void AddBinContainer(const ContainerRecord& container, std::string_view inner_path,
                     JsonWriter* json) {
  AddContainer(container, inner_path, json);
  AddAddress(container, json);
  AddKubernetes(container, json);
}

// For script and web items only: the owner texts are empty here, whereas ReportBinInfo writes
// kNotAvailable and has other names for the times.
void AddTimesAndOwner(const HashContext& file, JsonWriter* json) {
  json->Member("file_create", FormatDateTime(file.ctime))
      .Member("file_modified", FormatDateTime(file.mtime))
      .Member("create_user", "")
      .Member("create_group", "");
}

// Gives the whole seconds from receipt to report as decimal text. With `now` 1000 and a receive
// time of 990 the result is "10"; with 1010 the subtraction wraps, the cast to 32 bits gives -10,
// and max turns that into "0". A receive time of 0 counts as not known.
std::string SecondsWaited(int64_t receive_time, int64_t now) {
  if (receive_time == 0) return std::string(kNotAvailable);
  // Unsigned, since the guest has a say in the receive time.
  const auto seconds =
      static_cast<int32_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(receive_time));
  return vrn::CStringUtil::IntToString(std::max(seconds, 0), kDecimal);
}

// The texts of a report that the guest chose, which can make it larger than a message. Only those
// that the report writes may be shortened.
class GuestTexts {
 public:
  // Copies the texts, so that shortening one leaves the event and the origin as they were.
  // `written_` gets only the texts that the item will contain, since shortening another would not
  // make the item smaller.
  GuestTexts(const HashContext& file, const Origin& origin, bool writes_cmdline)
      : path(file.event->path), cmdline(origin.cmdline), inner_path(file.event->ContainerPath()) {
    written_[count_++] = &path;
    if (writes_cmdline) written_[count_++] = &cmdline;
    // The path inside the container goes with a container that the runtime knows.
    if (origin.container()) written_[count_++] = &inner_path;
  }
  // `written_` points at this object's own strings, so the pointers in a copy would still lead to
  // the original.
  GuestTexts(const GuestTexts&) = delete;
  GuestTexts& operator=(const GuestTexts&) = delete;

  // Covers only the slots that the constructor filled; the others are null.
  std::span<std::string* const> Written() const { return std::span(written_).first(count_); }

  std::string path;
  std::string cmdline;
  std::string inner_path;

 private:
  std::array<std::string*, 3> written_ = {};
  size_t count_ = 0;
};

// Writes "bin_cmd" in every case, empty without a process, so the command line always counts as a
// written text. The lambda holds the texts by reference and so writes them as they stand when it
// runs, including what was shortened through Written().
std::string ReportBinInfo(const HashContext& file, const std::string& hash, size_t limit) {
  const Origin origin = FindOrigin(*file.event);
  GuestTexts texts(file, origin, /*writes_cmdline=*/true);
  return FitItem(limit, texts.Written(), [&](JsonWriter& json) {
    json.StartObject()
        .Member("bin_path", texts.path)
        .Member("bin_cmd", texts.cmdline)
        .Member("bin_size", file.size)
        .Member("bin_create", FormatDateTime(file.ctime))
        .Member("bin_modified", FormatDateTime(file.mtime))
        .Member("create_user", kNotAvailable)
        .Member("create_group", kNotAvailable)
        .Member("md5", kNotAvailable)
        .Member("sha256", hash)
        .Member("pid", origin.pid)
        .Member("source", origin.has_process ? kBinFromProcess : kBinWithoutProcess)
        .Member("support_zemdetect", 0);
    // There are three outcomes: a container with a record gives its details, an id without a
    // record gives the id and placeholders, and no id leaves the container members out.
    if (const ContainerRecord* container = origin.container()) {
      AddBinContainer(*container, texts.inner_path, &json);
    } else if (!origin.container_id.empty()) {
      AddBinContainer(UnknownContainer(origin.container_id), kNotAvailable, &json);
    }
    json.EndObject();
  });
}

std::string ReportScriptInfo(const HashContext& file, const std::string& hash, size_t limit) {
  const Origin origin = FindOrigin(*file.event);
  // Read once, so that "report_time" and "delta_t1" rest on the same moment.
  const int64_t now = NowSeconds();
  // Without a process "cmd" is the fixed kNotAvailable, so the command line must not count as a
  // written text then.
  GuestTexts texts(file, origin, origin.has_process);
  return FitItem(limit, texts.Written(), [&](JsonWriter& json) {
    json.StartObject()
        .Member("type", "shell_script")
        .Member("path", texts.path)
        .Member("cmd", origin.has_process ? texts.cmdline : kNotAvailable)
        .Member("size", file.size)
        .Member("pid", origin.pid)
        .Member("source", origin.has_process ? kScriptFromProcess : kScriptWithoutProcess);
    AddTimesAndOwner(file, &json);
    json.Member("sha1", kNotAvailable)
        .Member("md5", kNotAvailable)
        .Member("sha256", hash)
        .Member("support_zemdetect", 1)
        .Member("report_time", FormatQuickTime(now))
        .Member("recv_time", FormatQuickTime(file.event->receive_time))
        .Member("delta_t1", SecondsWaited(file.event->receive_time, now));
    // Unlike a bin item, a script or web item leaves the container members out when only the id is
    // known.
    if (const ContainerRecord* container = origin.container()) {
      AddContainer(*container, texts.inner_path, &json);
      AddAddress(*container, &json);
      json.Member("container_type", OrNA(container->container_type))
          .Member("container_instanceid", OrNA(container->instance_id));
      AddKubernetes(*container, &json);
    }
    json.EndObject();
  });
}

// Writes no command line, pid or source, so the container is all that it uses of the origin.
std::string ReportWebInfo(const HashContext& file, const std::string& hash, size_t limit) {
  const Origin origin = FindOrigin(*file.event);
  GuestTexts texts(file, origin, /*writes_cmdline=*/false);
  return FitItem(limit, texts.Written(), [&](JsonWriter& json) {
    json.StartObject()
        .Member("file_path", texts.path)
        .Member("file_type", "php")  // whatever the language
        .Member("file_size", file.size);
    AddTimesAndOwner(file, &json);
    json.Member("md5", kNotAvailable).Member("sha256", hash);
    if (const ContainerRecord* container = origin.container()) {
      AddContainer(*container, texts.inner_path, &json);
      AddKubernetes(*container, &json);
    }
    json.EndObject();
  });
}

// The rows stand in the order of the FileType values, because ReportHashResult uses the type as
// the index. A row out of place would send files through another type's builder and queue.
struct ReportKind {
  std::string (*build)(const HashContext& file, const std::string& hash, size_t limit);
  MessageKind queue;
  const char* name;
  const char* failure;
};

// By file type.
constexpr ReportKind kReportKinds[kDetectorCount] = {
    {ReportBinInfo, MessageKind::kBinInfo, "bin", " send failed!"},
    {ReportScriptInfo, MessageKind::kFileInfo, "script", " send failed"},
    {ReportWebInfo, MessageKind::kWebFileInfo, "web", " send failed!"},
};

}  // namespace

bool ReportHashResult(const std::string& obj_id, const HashContext& file, const std::string& hash) {
  const auto index = static_cast<size_t>(file.type);
  // A type without a row stops here, before the table is indexed.
  if (index >= kDetectorCount) return false;
  if (file.type == FileType::kScript && !GetMsgTransmitInstance()) return false;

  const ReportKind& kind = kReportKinds[index];
  PodDataSender* sender = PodDataSender::GetInstance();
  // Without a sender the && stops early, so no report is built and the container manager is not
  // asked.
  const bool queued =
      sender &&
      sender->PushMessageItem(kind.queue, obj_id, kind.build(file, hash, sender->MaxItemSize()));
  // The path comes from the event, not from GuestTexts, so it is logged as it was before any
  // shortening.
  VRN_LOG(kInfo, "vexa %s info: %s %" PRIu64 " %s %s %s", kind.name, obj_id.c_str(), file.size,
          file.event->path.c_str(), hash.c_str(), queued ? "" : kind.failure);
  return queued;
}
