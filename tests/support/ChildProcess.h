#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ScopedFd.h"
#include "tests/support/TempDir.h"

// A program under test. Its output goes to files, so it never waits for the test. One that is still
// running is killed on destruction. One thread at a time.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  void Write(std::string_view input) const;
  void CloseInput() { input_.reset(); }
  // The whole lines so far, without their line feeds.
  const std::vector<std::string>& Output() const { return output_.Lines(); }
  const std::vector<std::string>& Errors() const { return errors_.Lines(); }

  // The exit status, or 128 and the signal that ended it. None when the deadline passes first.
  std::optional<int> Wait();
  // Unless the signal is SIGKILL, a program that outlasts the deadline has its threads' stacks
  // written to standard error, where a debugger is installed.
  std::optional<int> Stop(int signal);

 private:
  // A file that is still being written.
  struct Stream {
    const std::vector<std::string>& Lines();

    const std::string path;
    std::streamoff bytes_read = 0;
    std::vector<std::string> lines;
  };

  TempDir streams_;
  mutable Stream output_{streams_ / "stdout"};
  mutable Stream errors_{streams_ / "stderr"};
  vrn::ScopedFd input_;
  pid_t pid_ = 0;
  std::optional<int> status_;
};
