#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Who is at the other end of a unix socket, as far as that could be learnt.
struct PeerIdentity {
  pid_t pid = 0;
  uid_t uid = 0;
  std::string exe = "unknown";
};

// True for a root process that runs the sandbox runtime's shim. Fills `*peer` either way.
bool CheckPeer(int fd, PeerIdentity* peer);

// Whether the path names the shim, at any depth below one of its installation directories.
bool IsShimExecutable(std::string_view path);
