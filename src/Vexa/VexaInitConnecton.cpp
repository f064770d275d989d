#include "src/Vexa/VexaInitConnecton.h"

#include "host/api/Log.h"
#include "src/Vexa/BigEndian.h"

namespace {

// The body's length, and a word that means nothing to us.
constexpr int kHeadSize = 8;

}  // namespace

bool VexaInitConnecton::Init() {
  if (IsOpen() && EnableRead(true)) return true;
  VRN_LOG_PLAIN(kError, "VexaInitConnecton Init failed");
  return false;
}

int VexaInitConnecton::GetPackageBodySize(const char* head, int length) {
  return head && length > 0 ? static_cast<int>(ReadBigEndian32(head)) : kHeadSize;
}

int VexaInitConnecton::OnPackage(const vrn::scoped_refptr<vrn::Package>& package) {
  delegate_->OnInitConnRecv(std::string_view(package->Body(), package->BodySize()));
  return kKeepReading;
}

void VexaInitConnecton::OnDisconnect(int /*code*/) {
  VRN_LOG_PLAIN(kDebug, "VexaInitConnecton OnDisconnect");
  delegate_->OnInitConnClose();
}
