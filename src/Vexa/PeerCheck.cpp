#include "src/Vexa/PeerCheck.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "host/api/StringUtil.h"

namespace {

constexpr uid_t kRootUid = 0;
constexpr std::string_view kShimName = "containerd-shim-vexa-v2";
constexpr std::string_view kShimDirectories[] = {"/trevia/usr/local/share/wombix/",
                                                 "/usr/local/share/wombix/"};

bool ReadCredentials(int fd, PeerIdentity* peer) {
  ucred credentials = {};
  socklen_t length = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
      length != sizeof(credentials)) {
    return false;
  }
  peer->pid = credentials.pid;
  peer->uid = credentials.uid;
  return true;
}

bool ReadExecutable(PeerIdentity* peer) {
  const std::string link = vrn::CStringUtil::strprintf("/proc/%d/exe", peer->pid);
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof(target));
  if (length < 1) return false;
  peer->exe.assign(target, length);
  return true;
}

}  // namespace

bool CheckPeer(int fd, PeerIdentity* peer) {
  return ReadCredentials(fd, peer) && ReadExecutable(peer) && peer->uid == kRootUid &&
         IsShimExecutable(peer->exe);
}

bool IsShimExecutable(std::string_view path) {
  const bool installed =
      std::any_of(std::begin(kShimDirectories), std::end(kShimDirectories),
                  [path](std::string_view directory) { return path.starts_with(directory); });
  return installed && path.substr(path.rfind('/') + 1) == kShimName;
}
