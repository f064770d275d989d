#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/lib/StandIn.h"

namespace standin {

// One line on standard error, in the program's name.
void Complain(const std::string& text);

// None unless the text is a JSON object whose values are all texts.
std::optional<Switches> ParseSwitches(std::string_view json);

// Plays the server on the standard streams, one JSON object a line. While it exists the module has
// a message channel, whose messages it prints on the sending thread.
class ServerConsole {
 public:
  ServerConsole();
  ServerConsole(const ServerConsole&) = delete;
  ServerConsole& operator=(const ServerConsole&) = delete;
  ~ServerConsole();

  // Obeys standard input, on this thread, until `stop_fd` is readable. Input may end before that.
  void Serve(int stop_fd);

 private:
  bool ReadInput();
  void Obey(std::string_view line);
  bool Print(std::string line);

  std::string input_;        // the beginning of a line
  std::mutex output_mutex_;  // keeps lines whole
};

}  // namespace standin
