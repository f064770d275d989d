#pragma once

#include <rapidjson/fwd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/SimulatedPod.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ServerMessages.h"
#include "tests/support/TempDir.h"

// One thing that the server was told: a message, or one item of a message that is an array.
struct Event {
  std::string type;
  std::string obj_id;
  std::string trace_id;
  TextMembers members;  // those that are not strings as their JSON text

  // "(missing)" for a member that it lacks.
  std::string operator[](const std::string& name) const;
  bool Has(const TextMembers& wanted) const;
};

// The events of one message.
std::vector<Event> EventsIn(const rapidjson::Value& payload, const Event& envelope);

// Unless `met`, the test fails and ends: what follows would only fail again, and wait as long.
void Require(bool met, const std::string& what);

// Gives an application directory the example rules, libcri.so and a probe object.
void FurnishApplicationDir(const std::string& app_dir);
// Monitoring is on, with command chains and without the peer check, and every pod gets the node's
// configuration; unless the switches say otherwise.
TextMembers WithNodeDefaults(TextMembers switches, const std::string& service_addr);

// A node as the server meets it: an application directory with the example rules, and the built
// brenlo-host running the built module in it. Every line that the host prints must be JSON in valid
// UTF-8, and unless the test has stopped it, it must exit with 0 at the end. One thread.
class Node {
 public:
  // File opens are held for half a minute, and the heartbeat comes after a whole one.
  static constexpr std::chrono::seconds kPatience{120};

  Node();
  ~Node();

  const std::string& app_dir() const { return app_dir_; }
  const std::string& service_addr() const { return service_addr_; }
  ChildProcess& host() { return *host_; }

  // Writes rule/NAME.data, with brenlo-host.
  void Seal(const std::string& name, std::string_view xml);

  // The switches come on top of WithNodeDefaults.
  void Start(TextMembers switches = {}, int log_level = 4,
             const std::string& module = BRENLO_OUT_DIR "/libbrenlo.so");
  // Answers the exit status; -1 when it hangs.
  int Terminate();

  // A pod whose shim has connected; its object id will be "vexa-" and its id.
  std::unique_ptr<sandbox::SimulatedPod> ConnectPod(const sandbox::PodSpec& spec = {});
  // The same, once its probes are loaded.
  std::unique_ptr<sandbox::SimulatedPod> RunPod(const sandbox::PodSpec& spec = {});

  // Each returns when the host has passed it to the module.
  void SetSwitches(const TextMembers& switches);
  void Deliver(const std::string& type, const std::string& body);
  // Switches monitoring on again and waits for the new listener: until the event loop gets to it,
  // a shim could still reach the old one.
  void ResumeMonitoring();
  // The host's answer to "report".
  Event Report();
  uint64_t Exceptions(const std::string& key);

  // The events so far that are of the type and have these members, oldest first.
  std::vector<Event> Events(const std::string& type, const TextMembers& members = {});
  // Waits for the first such event, or the `count`th. When none comes, the test fails and ends.
  Event Await(const std::string& type, const TextMembers& members = {}, size_t count = 1);

  // How many log lines so far hold the text.
  size_t CountLogged(const std::string& text);
  // Waits until `count` of them do.
  void AwaitLog(const std::string& text, size_t count = 1);

 private:
  void ReadNewLines();

  TempDir temp_;
  const std::string app_dir_;
  const std::string service_addr_;
  std::optional<ChildProcess> host_;
  bool terminated_ = false;
  size_t lines_read_ = 0;
  std::vector<Event> events_;
};
