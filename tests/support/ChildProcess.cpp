#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <system_error>

#include "tests/support/Wait.h"

namespace {

constexpr char kDebugger[] = "/usr/bin/gdb";

// What every thread of a program that does not end is doing, for the test's log.
void ShowStacks(pid_t pid) {
  if (access(kDebugger, X_OK) != 0) return;
  ChildProcess debugger(
      {kDebugger, "--batch", "-p", std::to_string(pid), "-ex", "thread apply all backtrace"});
  debugger.Wait();
  std::cerr << "The threads of process " << pid << ", which did not end:\n";
  for (const std::string& line : debugger.Output()) std::cerr << line << '\n';
  for (const std::string& line : debugger.Errors()) std::cerr << line << '\n';
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv) {
  // A socket, because writing to the pipe of a program that has ended would end the test.
  int ends[2] = {-1, -1};
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
  input_ = vrn::ScopedFd(ends[0]);
  const vrn::ScopedFd childs_end(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, childs_end.get(), STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.path.c_str(),
                                   O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors_.path.c_str(),
                                   O_WRONLY | O_CREAT, 0600);

  std::vector<char*> arguments;
  for (std::string& argument : argv) arguments.push_back(argument.data());
  arguments.push_back(nullptr);
  const int error = posix_spawn(&pid_, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::system_error(error, std::generic_category(), argv[0]);
}

ChildProcess::~ChildProcess() { Stop(SIGKILL); }

void ChildProcess::Write(std::string_view input) const {
  EXPECT_EQ(send(input_.get(), input.data(), input.size(), MSG_NOSIGNAL), std::ssize(input));
}

std::optional<int> ChildProcess::Wait() {
  constexpr int kSignalled = 128;
  int status = 0;
  if (!status_ && WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : kSignalled + WTERMSIG(status);
  }
  return status_;
}

std::optional<int> ChildProcess::Stop(int signal) {
  if (!status_) kill(pid_, signal);
  const std::optional<int> status = Wait();
  if (!status && signal != SIGKILL) ShowStacks(pid_);
  return status;
}

const std::vector<std::string>& ChildProcess::Stream::Lines() {
  std::ifstream file(path, std::ios::binary);
  file.seekg(bytes_read);
  for (std::string line; std::getline(file, line).good(); bytes_read += std::ssize(line) + 1) {
    lines.push_back(line);
  }
  return lines;
}
