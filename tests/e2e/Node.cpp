#include "tests/e2e/Node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>

#include "src/common/Json.h"
#include "src/common/JsonWriter.h"
#include "tests/support/TestHost.h"
#include "tests/support/Wait.h"

namespace {

constexpr char kHostProgram[] = BRENLO_OUT_DIR "/brenlo-host";
constexpr size_t kLogLinesShownOnFailure = 150;

TextMembers MembersOf(const rapidjson::Value& object) {
  TextMembers members;
  for (const auto& member : object.GetObject()) {
    std::string& text = members[std::string(JsonText(member.name))];
    if (member.value.IsString()) {
      text = JsonText(member.value);
    } else {
      JsonValueToString(member.value, &text);
    }
  }
  return members;
}

// What follows in the test would only fail again, and wait as long each time.
void Require(bool met, const std::string& what) {
  if (!met) throw std::runtime_error("waited in vain for " + what);
}

}  // namespace

std::string Event::operator[](const std::string& name) const {
  const auto member = members.find(name);
  return member == members.end() ? "(missing)" : member->second;
}

bool Event::Has(const TextMembers& wanted) const {
  return std::includes(members.begin(), members.end(), wanted.begin(), wanted.end());
}

Node::Node() : app_dir_(temp_ / "agent/app"), service_addr_(temp_ / "service") {
  std::filesystem::create_directories(app_dir_);
  std::filesystem::create_directories(temp_ / "globalcfg");
  std::filesystem::create_symlink(BRENLO_OUT_DIR "/libcri.so", app_dir_ + "/libcri.so");
  sandbox::InstallProbeObject(app_dir_);
  for (const std::string name : {"procchain", "scriptfilter", "plusfilter"}) {
    Seal(name, ReadFile(BRENLO_SOURCE_DIR "/rules/" + name + ".xml"));
  }
}

Node::~Node() {
  if (!host_) return;
  if (!terminated_) {
    EXPECT_EQ(Terminate(), 0);
  }
  if (!testing::Test::HasFailure()) return;
  const std::vector<std::string>& log = host_->Errors();
  for (size_t i = log.size() - std::min(log.size(), kLogLinesShownOnFailure); i < log.size(); ++i) {
    std::cerr << log[i] << '\n';
  }
}

void Node::Seal(const std::string& name, std::string_view xml) {
  const std::string plain = temp_ / (name + ".xml");
  WriteFile(plain, xml);
  Require(ChildProcess({kHostProgram, "seal", "--app-dir", app_dir_, plain}).Wait() == 0, "a seal");
}

void Node::Start(TextMembers switches, int log_level) {
  switches.insert({{"vexa_safe", "1"},
                   {"stop_monitor", "0"},
                   {"vexa_node_config", "1"},
                   {"vexa_proc_chain", "1"},
                   {"vexa_check_peer", "0"},
                   {"vexa_service_addr", service_addr_}});
  const std::string config = temp_ / "switches.json";
  WriteFile(config, JsonObject(switches));
  host_.emplace(std::vector<std::string>{kHostProgram, "run", "--app-dir", app_dir_, "--config",
                                         config, "--log-level", std::to_string(log_level)});
  Report();
}

int Node::Terminate() {
  terminated_ = true;
  const int status = host_->Stop(SIGTERM).value_or(-1);
  ReadNewLines();
  return status;
}

std::unique_ptr<sandbox::SimulatedPod> Node::ConnectPod(const sandbox::PodSpec& spec) {
  auto pod = std::make_unique<sandbox::SimulatedPod>(app_dir_, spec);
  Require(pod->Start(service_addr_), "a listener for " + spec.id);
  return pod;
}

std::unique_ptr<sandbox::SimulatedPod> Node::RunPod(const sandbox::PodSpec& spec) {
  auto pod = ConnectPod(spec);
  Require(pod->WaitUntilRunning(), "the probes of " + spec.id);
  return pod;
}

void Node::SetSwitches(const TextMembers& switches) {
  host_->Write(R"({"switches":)" + JsonObject(switches) + "}\n");
  Report();
}

void Node::Deliver(const std::string& type, const std::string& body) {
  host_->Write(JsonObject({{"type", type}, {"body", body}}) + "\n");
  Report();
}

Event Node::Report() {
  const size_t before = Events("report").size();
  host_->Write("{\"report\":true}\n");
  return Await("report", {}, before + 1);
}

uint64_t Node::Exceptions(const std::string& key) {
  std::string count = "0";
  GetJsonFieldText(Parsed(Report()["exceptions"]), key, &count);
  return std::stoull(count);
}

std::vector<Event> Node::Events(const std::string& type, const TextMembers& members) {
  ReadNewLines();
  std::vector<Event> found;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(found),
               [&](const Event& event) { return event.type == type && event.Has(members); });
  return found;
}

Event Node::Await(const std::string& type, const TextMembers& members, size_t count) {
  size_t next = 0;
  const bool came = WaitUntil(
      [&] {
        for (ReadNewLines(); count > 0 && next < events_.size(); ++next) {
          if (events_[next].type == type && events_[next].Has(members)) --count;
        }
        return count == 0;
      },
      kPatience);
  Require(came, std::to_string(count) + " more " + type + " with " + JsonObject(members));
  return events_[next - 1];
}

void Node::AwaitLog(const std::string& text) {
  const auto holds_text = [&](const std::string& line) { return line.find(text) != line.npos; };
  const auto logged = [&] {
    const std::vector<std::string>& log = host_->Errors();
    return std::any_of(log.begin(), log.end(), holds_text);
  };
  Require(WaitUntil(logged, kPatience), "the log line " + text);
}

void Node::ReadNewLines() {
  const std::vector<std::string>& lines = host_->Output();
  for (; lines_read_ < lines.size(); ++lines_read_) {
    const rapidjson::Document line = Parsed(lines[lines_read_]);
    const auto add = [&](const rapidjson::Value& object) {
      ASSERT_TRUE(object.IsObject()) << lines[lines_read_];
      events_.push_back({GetJsonStringField(line, "type"), GetJsonStringField(line, "obj_id"),
                         GetJsonStringField(line, "trace_id"), MembersOf(object)});
    };
    const rapidjson::Value* body = FindJsonMember(line, "body");
    if (body && body->IsArray()) {
      std::for_each(body->Begin(), body->End(), add);
    } else {
      add(body ? *body : line);
    }
  }
}
