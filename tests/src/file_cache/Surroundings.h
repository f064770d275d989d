#pragma once

#include <gtest/gtest.h>

#include "src/data/ContainerInfoManager.h"
#include "src/data/PodDataSender.h"
#include "src/data/PodProcInfoMan.h"
#include "src/file_cache/FileCache.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TestHost.h"

inline constexpr char kObjId[] = "vexa-pod-1";
inline constexpr char kBinInfo[] = "T_MSG_BIN_INFO";
inline constexpr char kScriptInfo[] = "T_MSG_FILE_INFO";
inline constexpr char kWebInfo[] = "T_MSG_WEB_FILE_INFO";

// A configuration under which a pod is watched.
inline vrn::scoped_refptr<PodConfig> Watching(ConfigMan::Texts texts = {}) {
  texts.insert({{"vexa_safe", "1"}, {"stop_monitor", "0"}});
  return MakeConfig(texts);
}

// Owns a file cache and works for it as a pod's supervisor does.
class Supervisor final : public vrn::RefCounted, public vrn::IWorkerProc {
 public:
  explicit Supervisor(vrn::scoped_refptr<IPodService> service)
      : worker(vrn::CreateWorker(GetThreadPool(), this, {.max_items = 4, .batch = 50})),
        cache(kObjId, std::move(service), worker) {}

  void ProcessItem(void* item) override {
    if (item == FileCache::kWorkItem) cache.ProcessFileEvent();
  }
  void ReleaseItem(void* /*item*/) override {}
  void DiscardItem(void* /*item*/) override {}
  void OnQueueReady() override {}
  vrn::scoped_refptr<RefCounted> KeepAlive() override { return this; }

  const vrn::scoped_refptr<vrn::IWorker> worker;
  FileCache cache;
};

// The example rules, and the parts of the event pipeline that file inspection uses.
class InspectionTest : public testing::Test {
 protected:
  InspectionTest() {
    host.SealRules("scriptfilter", ReadFile(BRENLO_SOURCE_DIR "/rules/scriptfilter.xml"));
    host.SealRules("plusfilter", ReadFile(BRENLO_SOURCE_DIR "/rules/plusfilter.xml"));
    PodProcInfoMan::CreateInstance();
    CContainerInfoManager::CreateInstance();
    EXPECT_TRUE(PodDataSender::CreateInstance()->Init(Watching(), Stepping::kByCaller));
  }
  ~InspectionTest() override {
    PodDataSender::Release();
    CContainerInfoManager::Release();
    PodProcInfoMan::Release();
  }

  static ProcRef Process(uint32_t pid, const std::string& container_id) {
    ProcRef proc = PodProcInfoMan::GetInstance()->FindOrCreateProcInfo("pod-1", pid);
    ProcTableLock hold;
    proc->container_id = container_id;
    proc->cmdline = "run it ";
    return proc;
  }

  // The payloads of that type so far, oldest first.
  std::vector<std::string> Reports(const char* type) {
    PodDataSender::GetInstance()->OnSendMessageTimer();
    std::vector<std::string> payloads;
    for (const standin::Message& message : host.Sent(type)) {
      EXPECT_EQ(message.obj_id, kObjId);
      payloads.push_back(message.payload);
    }
    return payloads;
  }

  // One member of each of them.
  std::vector<std::string> Reported(const char* type, const char* member) {
    std::vector<std::string> values = Reports(type);
    for (std::string& value : values) value = Parsed(value)[member].GetString();
    return values;
  }

  TestHost host;
  FakeClock clock;
};
