#include "src/Vexa/VexaDataConnection.h"

#include "host/api/Log.h"
#include "src/Vexa/DataPackage.h"

bool VexaDataConnection::Init(const std::string& addr) {
  VRN_LOG_PLAIN(kDebug, "VexaDataConnection Init");
  if (!Connect(addr)) {
    VRN_LOG(kError, "VexaDataConnection Init connect failed! addr:%s", addr.c_str());
    return false;
  }
  EnableRead(true);
  return true;
}

int VexaDataConnection::GetPackageBodySize(const char* head, int length) {
  constexpr uint32_t kHeadSize = sizeof(DataPackageHead);
  // A total that does not cover the head comes out negative, which ends the connection.
  const auto size = static_cast<int>(
      head && length > 0 ? DataPackageHead::Read(head).total_length - kHeadSize : kHeadSize);
  VRN_LOG(kDebug, "VexaDataConnection GetPackageBodySize head:%p len:%d res:%d", head, length,
          size);
  return size;
}

int VexaDataConnection::OnPackage(const vrn::scoped_refptr<vrn::Package>& package) {
  VRN_LOG(kDebug, "VexaDataConnection OnPackage head:%d body:%d", package->HeadSize(),
          package->BodySize());
  return delegate_->OnDataPackage(package) ? kKeepReading : kPauseReading;
}

void VexaDataConnection::OnDisconnect(int code) {
  VRN_LOG(kDebug, "VexaDataConnection OnDisconnect err:%d", code);
  delegate_->OnDataConnClose();
}
