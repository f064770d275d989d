#include "src/Vexa/VexaPodSafeService.h"

#include <sys/stat.h>

#include <cerrno>

#include "host/api/FileUtil.h"
#include "host/api/Log.h"
#include "src/Vexa/PeerCheck.h"
#include "src/Vexa/VexaPodInstance.h"
#include "src/common/CurrentConfig.h"

namespace {

// 0 while there is a socket at the path, else the error number.
int CheckSocketFile(const std::string& path) {
  struct stat status = {};
  if (lstat(path.c_str(), &status) != 0) {
    const int error = errno;
    VRN_LOG(kWarn, "Vexa service socket unavailable, path:%s errno:%d", path.c_str(), error);
    return error;
  }
  if (S_ISSOCK(status.st_mode)) return 0;
  VRN_LOG(kWarn, "Vexa service path is not socket, path:%s mode:%o", path.c_str(), status.st_mode);
  return ENOTSOCK;
}

}  // namespace

void VexaUSServer::OnAccept(vrn::ScopedFd fd) {
  const bool check_peer = GetCurrentConfigOrDefaults()->GetBool(PodConfig::kCheckPeer);
  if (PeerIdentity peer; check_peer && !CheckPeer(fd.get(), &peer)) {
    VRN_LOG(kWarn, "reject vexa peer fd:%d, pid:%d, uid:%u, exe:%s", fd.get(), peer.pid, peer.uid,
            peer.exe.c_str());
    return;
  }
  service_->OnAccept(std::move(fd));
}

void VexaUSServer::OnAcceptError(int fd, int error) {
  VRN_LOG(kError, "VexaUSServer error fd:%d, errno: %d", fd, error);
}

bool VexaPodSafeService::Start() {
  const auto config = GetCurrentConfig();
  if (!config) return false;
  const std::string& path = config->GetString(PodConfig::kServiceAddr);
  VRN_LOG(kInfo, "VexaPodSafeService Start %s...", path.c_str());

  if (vrn::CFileUtil::IsFile(path)) {
    VRN_LOG(kDebug, "remove old sock file:%s", path.c_str());
    vrn::CFileUtil::RemoveFile(path);
  }
  auto server = std::make_unique<VexaUSServer>(this);
  if (!server->Listen(path)) {
    VRN_LOG(kError, "SERVER_ADDR listen failed! path:%s", path.c_str());
    return false;
  }
  server_ = std::move(server);
  return true;
}

void VexaPodSafeService::Stop() {
  VRN_LOG_PLAIN(kInfo, "VexaPodSafeService stop");
  server_.reset();
}

bool VexaPodSafeService::CheckStatus(int* error) {
  if (!server_ || !server_->IsListening()) {
    *error = server_ ? server_->last_error() : 0;
    return false;
  }
  *error = CheckSocketFile(server_->path());
  return *error == 0;
}

void VexaPodSafeService::OnAccept(vrn::ScopedFd fd) {
  VRN_LOG(kInfo, "VexaPodSafeService onaccept fd:%d", fd.get());
  delegate_->OnNewPodInstance(std::make_unique<VexaPodInstance>(std::move(fd)));
}

std::unique_ptr<IPodSafeService> CreatePodSafeService(IPodSafeService::Delegate* delegate) {
  return std::make_unique<VexaPodSafeService>(delegate);
}
