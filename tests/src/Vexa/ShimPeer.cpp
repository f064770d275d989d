// Usage: shim_peer SOCKET UID
// Connects to the socket as that user and stops. Once continued, it succeeds if the other end has
// closed.

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 3) return EXIT_FAILURE;
  // The user may have no right to the directories on the way.
  const std::filesystem::path path = argv[1];
  std::filesystem::current_path(path.parent_path());
  sockaddr_un address = {.sun_family = AF_UNIX};
  path.filename().string().copy(address.sun_path, sizeof(address.sun_path) - 1);

  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (seteuid(std::atoi(argv[2])) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return EXIT_FAILURE;
  }
  // The socket keeps those credentials. Ours are restored so that /proc shows our executable.
  if (seteuid(getuid()) != 0 || prctl(PR_SET_DUMPABLE, 1) != 0) return EXIT_FAILURE;

  raise(SIGSTOP);
  char byte = 0;
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
