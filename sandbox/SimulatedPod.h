#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sandbox/AuditAgent.h"
#include "sandbox/Descriptor.h"
#include "sandbox/PodFiles.h"
#include "sandbox/Probes.h"

namespace sandbox {

inline constexpr char kPodUidLabel[] = "io.kubernetes.pod.uid";
// How long a pod waits for the module unless it is told otherwise.
inline constexpr std::chrono::milliseconds kPodPatience = std::chrono::seconds(30);

struct PodSpec {
  std::string id = "pod-1";
  std::optional<std::string> uid;  // the value of kPodUidLabel; none: the id
  TextMap labels;
  TextMap annotations;
  std::string os_release = "Simulated Linux 1.0";
  std::string kernel_version = "Linux version 5.10.134-13.x86_64 (builder@example.com) #1 SMP";
  uint64_t boot_time = 1'700'000'000;
  std::string cid = "session-1";
};

enum class Channel { kShim, kControl, kData };

// The shim's message that names a control socket.
std::string InitMessage(std::string_view control_path);

// One sandbox pod as the module meets it: the shim, the audit agent on the control socket, and the
// probes on the data socket. It has its CRI document and guest root, and listens, from construction
// on; a new connection replaces the one before. A thread of its own serves the agent; samples are
// written on the caller's. Any thread, but one writer to a channel at a time.
//
//   SimulatedPod pod(app_dir, {.id = "pod-1"});  // its object id will be "vexa-pod-1"
//   const std::string web = pod.files().AddContainer({.name = "web"});
//   pod.Start(service_addr) && pod.WaitUntilRunning();
//   pod.Exec({.pid = 10, .ppid = 1, .argv = {"bash"}, .container_id = web});
class SimulatedPod : public Probes {
 public:
  explicit SimulatedPod(const std::string& app_dir, const PodSpec& spec = {});
  ~SimulatedPod();

  const PodFiles& files() const { return files_; }
  AuditAgent& agent() { return agent_; }
  const std::string& control_path() const { return control_path_; }
  const std::string& data_path() const { return data_path_; }

  // Connects the shim to the module's listener, waiting for one to appear.
  bool ConnectShim(const std::string& service_addr,
                   std::chrono::milliseconds patience = kPodPatience);
  // Connects the shim without a listener. The caller owns the module's end, which is answered.
  int ConnectShimDirectly();
  bool Announce() { return Write(Channel::kShim, InitMessage(control_path_)); }
  bool Start(const std::string& service_addr) { return ConnectShim(service_addr) && Announce(); }
  void Stop() { Drop(Channel::kShim); }

  // Whether the data channel is connected and probes are loaded.
  bool Running() const;
  bool WaitUntilRunning(std::chrono::milliseconds patience = kPodPatience) const;
  bool Connected(Channel channel) const;
  // How many connections the channel has had.
  int Connections(Channel channel) const;

  // Raw bytes, as fast as the module takes them. When it takes nothing for kPodPatience the stream
  // is torn, and the connection is dropped. On the control channel the bytes queue behind the
  // agent's answers instead.
  bool Write(Channel channel, std::string_view bytes);
  // Answers how many bytes the module took before it took nothing for `patience`; the connection
  // stays.
  size_t Offer(Channel channel, std::string_view bytes, std::chrono::milliseconds patience);
  bool ReportLost(uint64_t count) { return Write(Channel::kData, LostPackage(count)); }

  // Ends the channel's connection; the module may make a new one.
  void Drop(Channel channel);
  // While the control or data socket does not listen, connecting to it fails.
  void SetListening(Channel channel, bool listening);
  // While the agent does not read, requests pile up in the control socket.
  void SetReadingControl(bool reading);
  // Sends the answers that faults hold back or delay.
  void SendHeldAnswers();

 private:
  using Clock = std::chrono::steady_clock;
  struct Line {
    Descriptor::Ptr listener;
    Descriptor::Ptr connection;
    int connections = 0;
  };
  static constexpr std::array<Channel, 3> kChannels = {Channel::kShim, Channel::kControl,
                                                       Channel::kData};

  void Run();
  void Wake() const;
  Descriptor::Ptr CurrentConnection(Channel channel);

  // These need `mutex_`.
  Line& line(Channel channel) { return lines_[static_cast<size_t>(channel)]; }
  const Line& line(Channel channel) const { return lines_[static_cast<size_t>(channel)]; }
  bool IsRunning() const;
  void Sleep(std::unique_lock<std::mutex>* hold);
  void Tend(Channel channel);
  void Attach(Channel channel, Descriptor::Ptr connection);
  void Detach(Channel channel);
  void ServeRequests();
  void SendAnswersDueBy(Clock::time_point time);

  const std::string control_path_;
  const std::string data_path_;
  const PodFiles files_;
  AuditAgent agent_;
  const Descriptor::Ptr wake_;

  mutable std::mutex mutex_;  // guards all below
  mutable std::condition_variable changed_;
  std::array<Line, kChannels.size()> lines_;
  std::string requests_;  // read, and not yet a whole frame
  std::string answers_;   // due, and not yet taken by the socket
  std::multimap<Clock::time_point, std::string> later_answers_;
  bool reading_control_ = true;
  bool ending_ = false;

  std::thread thread_;
};

}  // namespace sandbox
