#include "sandbox/SimulatedPod.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <system_error>
#include <vector>

#include "sandbox/Bytes.h"

namespace sandbox {
namespace {

using std::chrono::milliseconds;

constexpr size_t kInitHeadSize = 8;

std::atomic<int> g_socket_count = 0;

// Not named after the pod: ids are too long for a socket's path, and two pods may share one.
std::string NewSocketPath(const std::string& app_dir) {
  std::filesystem::create_directories(app_dir + "/run");
  return app_dir + "/run/" + std::to_string(getpid()) + "-" + std::to_string(++g_socket_count);
}

Descriptor::Ptr AdoptOrThrow(int fd) {
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "no descriptor for a pod");
  return Descriptor::Adopt(fd);
}

// A pod holds six descriptors, so a few hundred pods pass the usual soft limit.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

std::string InitMessage(std::string_view control_path) {
  std::string message(kInitHeadSize, '\0');
  PutBigEndian32(&message, 0, control_path.size());
  message += control_path;
  return message;
}

SimulatedPod::SimulatedPod(const std::string& app_dir, const PodSpec& spec)
    : Probes([this](const std::string& record) { Write(Channel::kData, SamplePackage(record)); }),
      control_path_(NewSocketPath(app_dir)),
      data_path_(NewSocketPath(app_dir)),
      files_(app_dir, spec.id),
      agent_({spec.id, data_path_, spec.kernel_version, spec.boot_time, spec.cid}, files_),
      wake_(AdoptOrThrow(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))) {
  RaiseDescriptorLimit();
  TextMap labels = spec.labels;
  labels.emplace(kPodUidLabel, spec.uid.value_or(spec.id));
  files_.WritePodDocument(labels, spec.annotations);
  files_.Write("", "/etc/os-release", "PRETTY_NAME=\"" + spec.os_release + "\"\n");
  files_.Write("", "/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
  files_.Write("", "/etc/group", "root:x:0:\n");

  SetListening(Channel::kControl, true);
  SetListening(Channel::kData, true);
  thread_ = std::thread(&SimulatedPod::Run, this);
}

SimulatedPod::~SimulatedPod() {
  {
    std::lock_guard hold(mutex_);
    ending_ = true;
    for (const Channel channel : kChannels) Detach(channel);
  }
  Wake();
  thread_.join();
  unlink(control_path_.c_str());
  unlink(data_path_.c_str());
}

bool SimulatedPod::ConnectShim(const std::string& service_addr, milliseconds patience) {
  Descriptor::Ptr connection = Descriptor::Connect(service_addr, patience);
  if (!connection) return false;
  std::lock_guard hold(mutex_);
  Attach(Channel::kShim, std::move(connection));
  return true;
}

int SimulatedPod::ConnectShimDirectly() {
  int ends[2] = {-1, -1};
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends);
  std::lock_guard hold(mutex_);
  Attach(Channel::kShim, AdoptOrThrow(ends[0]));
  return ends[1];
}

bool SimulatedPod::Running() const {
  std::lock_guard hold(mutex_);
  return IsRunning();
}

bool SimulatedPod::WaitUntilRunning(milliseconds patience) const {
  std::unique_lock hold(mutex_);
  return changed_.wait_for(hold, patience, [this] { return IsRunning(); });
}

bool SimulatedPod::Connected(Channel channel) const {
  std::lock_guard hold(mutex_);
  return line(channel).connection != nullptr;
}

int SimulatedPod::Connections(Channel channel) const {
  std::lock_guard hold(mutex_);
  return line(channel).connections;
}

size_t SimulatedPod::Offer(Channel channel, std::string_view bytes, milliseconds patience) {
  const Descriptor::Ptr connection = CurrentConnection(channel);
  return connection ? connection->Send(bytes, patience) : 0;
}

bool SimulatedPod::Write(Channel channel, std::string_view bytes) {
  const Descriptor::Ptr connection = CurrentConnection(channel);
  if (!connection) return false;
  if (channel == Channel::kControl) {
    std::lock_guard hold(mutex_);
    answers_ += bytes;
    SendAnswersDueBy(Clock::now());
    Wake();
    return true;
  }
  if (connection->Send(bytes, kPodPatience) == bytes.size()) return true;
  connection->Shutdown();
  return false;
}

void SimulatedPod::Drop(Channel channel) {
  std::lock_guard hold(mutex_);
  Tend(channel);
  Detach(channel);
}

void SimulatedPod::SetListening(Channel channel, bool listening) {
  const std::string& path = channel == Channel::kControl ? control_path_ : data_path_;
  std::lock_guard hold(mutex_);
  Tend(channel);
  unlink(path.c_str());
  line(channel).listener = listening ? Descriptor::Listen(path) : nullptr;
  Wake();
}

void SimulatedPod::SetReadingControl(bool reading) {
  std::lock_guard hold(mutex_);
  reading_control_ = reading;
  Wake();
}

void SimulatedPod::SendHeldAnswers() {
  std::lock_guard hold(mutex_);
  SendAnswersDueBy(Clock::time_point::max());
  Wake();
}

void SimulatedPod::Run() {
  std::unique_lock hold(mutex_);
  while (!ending_) {
    for (const Channel channel : kChannels) Tend(channel);
    Sleep(&hold);
  }
}

void SimulatedPod::Wake() const { eventfd_write(wake_->get(), 1); }

Descriptor::Ptr SimulatedPod::CurrentConnection(Channel channel) {
  std::lock_guard hold(mutex_);
  // The module may have connected a moment ago, ahead of our thread.
  Tend(channel);
  return line(channel).connection;
}

bool SimulatedPod::IsRunning() const {
  return line(Channel::kData).connection && !agent_.Programs().empty();
}

// Waits, without the lock, until there may be something to tend.
void SimulatedPod::Sleep(std::unique_lock<std::mutex>* hold) {
  const auto kept_open = lines_;
  std::vector<pollfd> watches = {{.fd = wake_->get(), .events = POLLIN}};
  for (const Channel channel : kChannels) {
    int16_t events = POLLRDHUP;
    if (channel == Channel::kControl && reading_control_) events |= POLLIN;
    if (channel == Channel::kControl && !answers_.empty()) events |= POLLOUT;
    const Line& watched = line(channel);
    if (watched.connection) watches.push_back({.fd = watched.connection->get(), .events = events});
    if (watched.listener) watches.push_back({.fd = watched.listener->get(), .events = POLLIN});
  }
  const auto due =
      later_answers_.empty() ? Clock::time_point::max() : later_answers_.begin()->first;
  const int64_t timeout = std::chrono::ceil<milliseconds>(due - Clock::now()).count();

  hold->unlock();
  poll(watches.data(), watches.size(), static_cast<int>(std::clamp<int64_t>(timeout, 0, INT_MAX)));
  eventfd_t wakes = 0;
  eventfd_read(wake_->get(), &wakes);
  hold->lock();
}

// Does all that can be done on the channel without waiting.
void SimulatedPod::Tend(Channel channel) {
  Line& tended = line(channel);
  Descriptor::Ptr next;
  do {
    if (next) Attach(channel, std::move(next));
    // Both are asked before reading, so that a connection's last requests are served.
    next = tended.listener ? tended.listener->Accept() : nullptr;
    if (!tended.connection) continue;
    const bool closed = tended.connection->PeerClosed();
    if (channel == Channel::kControl) ServeRequests();
    if (closed) Detach(channel);
  } while (next);
  changed_.notify_all();
}

void SimulatedPod::Attach(Channel channel, Descriptor::Ptr connection) {
  Detach(channel);
  line(channel).connection = std::move(connection);
  ++line(channel).connections;
  Wake();
}

void SimulatedPod::Detach(Channel channel) {
  const Descriptor::Ptr connection = std::move(line(channel).connection);
  if (!connection) return;
  connection->Shutdown();
  if (channel != Channel::kControl) return;
  requests_.clear();
  answers_.clear();
  later_answers_.clear();
  agent_.EndConnection();
}

void SimulatedPod::ServeRequests() {
  if (reading_control_) line(Channel::kControl).connection->Receive(&requests_);
  std::string_view rest = requests_;
  while (rest.size() >= kFrameHeadSize) {
    const size_t frame_size = kFrameHeadSize + GetBigEndian32(rest, 0);
    if (rest.size() < frame_size) break;
    AuditAgent::Answer answer = agent_.Serve(rest.substr(0, frame_size));
    later_answers_.emplace(answer.held ? Clock::time_point::max() : Clock::now() + answer.delay,
                           std::move(answer.frames));
    rest.remove_prefix(frame_size);
    // This may be the owner's thread, while ours sleeps past the answer's time.
    Wake();
  }
  requests_.erase(0, requests_.size() - rest.size());
  SendAnswersDueBy(Clock::now());
}

void SimulatedPod::SendAnswersDueBy(Clock::time_point time) {
  while (!later_answers_.empty() && later_answers_.begin()->first <= time) {
    answers_ += later_answers_.extract(later_answers_.begin()).mapped();
  }
  if (const Descriptor::Ptr& connection = line(Channel::kControl).connection) {
    answers_.erase(0, connection->Send(answers_, milliseconds::zero()));
  }
}

}  // namespace sandbox
