// Usage: shim_peer SOCKET UID
// Connects to the socket as that user, and stays until the other end closes.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 3) return EXIT_FAILURE;
  sockaddr_un address = {.sun_family = AF_UNIX};
  std::string_view(argv[1]).copy(address.sun_path, sizeof(address.sun_path) - 1);

  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (seteuid(std::atoi(argv[2])) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return EXIT_FAILURE;
  }
  char byte = 0;
  // Not a return: a sanitizer's check at exit does not work in a process that changed its user.
  _exit(read(fd, &byte, 1) == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}
