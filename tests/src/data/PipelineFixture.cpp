#include "tests/src/data/PipelineFixture.h"

#include "src/common/CurrentConfig.h"
#include "src/common/Json.h"
#include "src/common/JsonWriter.h"
#include "src/data/ContainerInfoManager.h"
#include "src/data/DataProcComponents.h"
#include "src/data/PodDataSender.h"
#include "src/data/PodProcFileEvent.h"

namespace {

SentItem ToSentItem(const std::string& obj_id, const rapidjson::Value& object) {
  SentItem item{.obj_id = obj_id};
  for (const auto& member : object.GetObject()) {
    const std::string name(JsonText(member.name));
    const std::string value = member.value.IsString()
                                  ? std::string(JsonText(member.value))
                                  : "#" + std::to_string(member.value.GetInt64());
    item.members[name] = value;
    item.listing += name + "=" + value + "\n";
  }
  std::string written;
  EXPECT_TRUE(JsonValueToString(object, &written));
  item.size = written.size();
  return item;
}

}  // namespace

vrn::scoped_refptr<vrn::Package> MakePackage(std::string_view body) {
  const auto package = vrn::PackageImpl::Create({}, static_cast<int>(body.size()));
  body.copy(package->buffer(), body.size());
  return package;
}

bool FakeCri::GetContainerdInfoByID(const std::string& container_id, ContainerRecord* record) {
  ++queries;
  if (container_id != kWeb && !container_id.starts_with("known")) return false;
  *record = {.container_id = container_id,
             .container_name = "web",
             .image_name = "shop:1",
             .image_id = "sha256:ab",
             .requested_ip = "10.0.0.2",
             .hostname = "web-0"};
  return true;
}

TestPod::TestPod(const PodIdInfo& info, const ConfigMan::Texts& settings)
    : Probes([this](const std::string& record) {
        const auto package = MakePackage(record);
        if (consumer->IsValidSample(*package)) consumer->ProcessData(*package);
      }),
      context(vrn::MakeRef<PodDataContext>(info, files, MakeConfig(settings))),
      consumer(std::make_unique<DataConsumer>(context, this)) {
  consumer->Start();
}

void TestPod::AddToProc(uint32_t pid, uint32_t ppid, const std::string& name,
                        const std::string& container_id) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/";
  files->SetFile(dir + "cmdline", {name + '\0' + "-d" + '\0'});
  files->SetFile(dir + "comm", {name + "\n"});
  files->SetFile(dir + "stat", {"1 (" + name + ") S " + std::to_string(ppid)});
  files->SetFile(dir + "cgroup", {"5:devices:/pod/" + container_id + "\n"});
  files->SetLink(dir + "exe", "/sbin/" + name);
}

ProcRef TestPod::Find(uint32_t pid) const {
  return PodProcInfoMan::GetInstance()->FindProcInfo(context->GetPodInfo().pod_id, pid);
}

bool TestPod::AddFileEvent(const std::string& path, ProcRef proc, int32_t container_init_pid,
                           uint64_t receive_time, int32_t pid) {
  inspected.push_back(path + " proc:" + std::to_string(proc.pid()) +
                      " init:" + std::to_string(container_init_pid) +
                      " time:" + std::to_string(receive_time) + " pid:" + std::to_string(pid));
  return true;
}

PipelineFixture::~PipelineFixture() {
  clock_.SkipSleeps();
  ReleaseDataProcComponents();
}

void PipelineFixture::Start(const ConfigMan::Texts& settings, std::string_view rules,
                            Stepping stepping) {
  for (const auto& [key, text] : settings) settings_[key] = text;
  SetCurrentConfig(MakeConfig(settings_));
  host_.SealRules("procchain", rules);
  ASSERT_TRUE(InitDataProcComponents(stepping));
  CContainerInfoManager::GetInstance()->SetCRIClient(cri_);
}

void PipelineFixture::Reconfigure(const ConfigMan::Texts& settings) {
  ConfigMan::Texts all = settings;
  all.insert(settings_.begin(), settings_.end());
  PodDataSender::GetInstance()->OnConfigChanged(MakeConfig(all));
}

TestPod& PipelineFixture::AddPod(const std::string& pod_id, const ConfigMan::Texts& settings) {
  pods_.push_back(
      std::make_unique<TestPod>(PodIdInfo{"obj-" + pod_id, pod_id, kBootTime}, settings));
  router_.AddPod(pods_.back()->context);
  return *pods_.back();
}

void PipelineFixture::Run(int seconds) {
  for (int step = 0; step < seconds * 10; ++step) {
    clock_.Advance(100);
    PodDataSender::GetInstance()->RunOnce();
    PodProcFileEvent::GetInstance()->RunOnce();
    if (guests_answer_) AnswerGuestRequests();
  }
}

void PipelineFixture::AnswerGuestRequests() {
  engine_.RunUntilIdle();
  while (std::unique_ptr<RequestBase> request = router_.TakeRequest()) {
    auto response = std::make_unique<GetFileContentResponse>(0);
    const bool passwd = static_cast<GetFileContentRequest&>(*request).path == "/etc/passwd";
    response->data = passwd ? guest_passwd_ : guest_group_;
    CompleteRequest(std::move(request), kRequestAnswered, std::move(response));
  }
  pool_.RunAll();
}

std::vector<SentItem> PipelineFixture::SentItems(std::string_view type) const {
  std::vector<SentItem> items;
  for (const standin::Message& message : host_.Sent(type)) {
    const rapidjson::Document array = Parsed(message.payload);
    for (const auto& object : array.GetArray()) items.push_back(ToSentItem(message.obj_id, object));
  }
  return items;
}

SentItem PipelineFixture::SentItemOf(std::string_view type, uint32_t pid) const {
  std::vector<SentItem> items = SentItems(type);
  std::erase_if(items, [&](const SentItem& item) { return item["pid"] != std::to_string(pid); });
  EXPECT_EQ(items.size(), 1u) << type << " items of pid " << pid;
  return items.empty() ? SentItem() : items.front();
}

std::string PipelineFixture::Status() {
  std::string text;
  for (const std::string& line : standin::CollectReport().status) text += line + "\n";
  return text;
}
