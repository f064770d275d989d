// A libcri.so that answers as the stand-in does, except for ids with a file in DIR/cri/trouble/:
//
//   ID.hangs   a query makes ID.asked, and then lasts as long as this file does
//   ID.fails   a query fails as if the runtime were down

#include <fstream>

#include "host/api/CriLibrary.h"
#include "host/api/FileUtil.h"
#include "host/api/LibLoader.h"
#include "host/api/ToolUtil.h"

namespace {

constexpr char kGrpcUnavailable[] = "14";
constexpr int kPollMs = 5;

bool GetsThrough(const std::string& id, CRIObject::TextMap* error) {
  const std::string trouble = vrn::CToolUtil::GetApplicationDirPath() + "/cri/trouble/" + id;
  while (vrn::CFileUtil::IsFile(trouble + ".hangs")) {
    std::ofstream(trouble + ".asked").close();
    vrn::CToolUtil::msleep(kPollMs);
  }
  if (!vrn::CFileUtil::IsFile(trouble + ".fails")) return true;
  (*error)["error_code"] = kGrpcUnavailable;
  return false;
}

class TroubledCri final : public CRIObject {
 public:
  TroubledCri() {
    library_.load();
    sound_ = reinterpret_cast<GetCRIObjectFunc>(library_.resolve("GetModuleBase"))();
  }

  bool SetEndpoint(const std::string& endpoint, int32_t* error_code, std::string* error_text,
                   int timeout) override {
    return sound_->SetEndpoint(endpoint, error_code, error_text, timeout);
  }
  bool ContainerStatus(const std::string& id, TextMap* status, int timeout) override {
    return GetsThrough(id, status) && sound_->ContainerStatus(id, status, timeout);
  }
  bool InspectLabel(const std::string& id, TextMap* info, TextMap* labels, int timeout) override {
    return GetsThrough(id, info) && sound_->InspectLabel(id, info, labels, timeout);
  }
  bool PodStatus(const std::string& id, TextMap* info, TextMap* labels, TextMap* annotations,
                 int timeout) override {
    return GetsThrough(id, info) && sound_->PodStatus(id, info, labels, annotations, timeout);
  }

 private:
  vrn::CLibLoader library_{SOUND_CRI};
  CRIObject* sound_ = nullptr;
};

TroubledCri g_client;

}  // namespace

extern "C" CRIObject* GetModuleBase() { return &g_client; }
