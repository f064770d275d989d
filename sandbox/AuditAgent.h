#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/PodFiles.h"

namespace sandbox {

// The calls that the agent serves. Any other gets the status UNIMPLEMENTED.
inline constexpr char kGetVexaPodInfo[] = "GetVexaPodInfo";
inline constexpr char kLoadAttachBpfFile[] = "LoadAttachBpfFile";
inline constexpr char kLoadAttachBpfFileWithPageNr[] = "LoadAttachBpfFileWithPageNr";
inline constexpr char kCloseProgFd[] = "CloseProgFd";
inline constexpr char kShutdownVebpfChannel[] = "ShutdownVebpfChannel";
inline constexpr char kGetProcessesInfo[] = "GetProcessesInfo";
inline constexpr char kGetProcessFile[] = "GetProcessFile";
inline constexpr char kEveryMethod[] = "";

// What the agent was asked. Members that the method's input lacks stay empty.
struct Call {
  std::string method;
  uint32_t stream_id = 0;
  int64_t timeout_nano = 0;
  std::string cid;
  std::string container_id;
  std::string path;     // of a guest file or a probe object
  std::string program;  // the one to close, by name
  uint64_t nr_page = 0;
  uint32_t pid = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
};

// A way to answer badly.
struct Fault {
  int answers = 1;                     // 0 stays silent, 2 answers twice
  std::chrono::milliseconds delay{0};  // answers that much later
  bool held = false;                   // answers at SimulatedPod::SendHeldAnswers
  int status = 0;                      // a ttRPC status code in place of the output
  int ret_code = 0;                    // an output that holds only this code
  std::optional<std::string> payload;  // these bytes in place of the output
  std::optional<int> times;            // for that many calls; none: from now on
};

// ttRPC frames.
inline constexpr size_t kFrameHeadSize = 10;
std::string ResponseFrame(uint32_t stream_id, std::string_view data);

// A guest's audit agent without its socket: it turns request frames into answers, is as strict
// about them as a ttRPC server, and remembers every call. Any thread.
class AuditAgent {
 public:
  struct Identity {
    std::string pod_id;
    std::string data_path;
    std::string kernel_version;
    uint64_t boot_time = 0;
    std::string cid;
  };
  struct Answer {
    std::string frames;
    std::chrono::milliseconds delay{0};
    bool held = false;
  };

  AuditAgent(Identity identity, PodFiles files);

  // A fault of the method itself comes before one of kEveryMethod.
  void Misbehave(const std::string& method, Fault fault);
  // From now on every file's SHA-256 is answered as this text, whatever the file holds.
  void ForgeHashes(std::string text);

  // Oldest first, over all connections.
  std::vector<Call> Calls(std::string_view method = kEveryMethod) const;
  // The probe programs that are loaded and were not closed.
  std::set<std::string> Programs() const;

  Answer Serve(std::string_view frame);
  // Unloads the probes and lets stream ids start anew.
  void EndConnection();

 private:
  // A packed output; none when the input is not the method's.
  using Output = std::optional<std::string>;
  using Handler = Output (AuditAgent::*)(std::string_view input, Call* call);

  static Handler FindHandler(std::string_view service, std::string_view method);
  bool AcceptHead(std::string_view frame, uint32_t stream_id);
  Fault TakeFault(const std::string& method);
  void LoadPrograms();

  Output GetVexaPodInfo(std::string_view input, Call* call);
  Output LoadAttachBpfFile(std::string_view input, Call* call);
  Output LoadAttachBpfFileWithPageNr(std::string_view input, Call* call);
  Output CloseProgFd(std::string_view input, Call* call);
  Output ShutdownVebpfChannel(std::string_view input, Call* call);
  Output GetProcessesInfo(std::string_view input, Call* call);
  Output GetProcessFile(std::string_view input, Call* call);

  const Identity identity_;
  const PodFiles files_;

  mutable std::mutex mutex_;  // guards all below
  std::map<std::string, Fault> faults_;
  std::optional<std::string> forged_hash_;
  std::vector<Call> calls_;
  std::set<std::string> programs_;
  uint32_t last_stream_id_ = 0;
};

}  // namespace sandbox
