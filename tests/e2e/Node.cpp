/*
 * Drives brenlo-host as a child process and turns what it prints into events that a test can
 * search. Commands go to its input as one JSON object per line, and each is followed by a report
 * whose answer shows that the host has got that far. ReadNewLines parses fresh output into
 * events_, which only grows, so a search also finds what came before it began. Start has to come
 * before anything that talks to the host, and pods connect through the service address that Start
 * puts into the switches.
 */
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

// Takes an object only; EventsIn checks that first. A number such as 7 becomes the text "7", so
// that tests compare all members as strings.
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

void SealInto(const std::string& app_dir, std::vector<std::string> xml_files) {
  xml_files.insert(xml_files.begin(), {kHostProgram, "seal", "--app-dir", app_dir});
  Require(ChildProcess(std::move(xml_files)).Wait() == 0, "a seal");
}

}  // namespace

std::vector<Event> EventsIn(const rapidjson::Value& payload, const Event& envelope) {
  std::vector<Event> events;
  const auto add = [&](const rapidjson::Value& object) {
    // ASSERT leaves only this lambda: an item that is no object fails the test and is skipped, and
    // the items after it are still read.
    ASSERT_TRUE(object.IsObject()) << "in a message of type " << envelope.type;
    events.emplace_back(envelope).members = MembersOf(object);
  };
  if (payload.IsArray()) {
    std::for_each(payload.Begin(), payload.End(), add);
  } else {
    add(payload);
  }
  return events;
}

void Require(bool met, const std::string& what) {
  if (!met) throw std::runtime_error("waited in vain for " + what);
}

void FurnishApplicationDir(const std::string& app_dir) {
  // This throws when the link exists, so a directory can be furnished only once.
  std::filesystem::create_symlink(BRENLO_OUT_DIR "/libcri.so", app_dir + "/libcri.so");
  sandbox::InstallProbeObject(app_dir);
  const std::string rules = BRENLO_SOURCE_DIR "/rules/";
  SealInto(app_dir,
           {rules + "procchain.xml", rules + "scriptfilter.xml", rules + "plusfilter.xml"});
}

TextMembers WithNodeDefaults(TextMembers switches, const std::string& service_addr) {
  // insert keeps the keys that are there, which is how a caller's switch wins: "vexa_safe" given
  // as "0" stays "0".
  switches.insert({{"vexa_safe", "1"},
                   {"stop_monitor", "0"},
                   {"vexa_node_config", "1"},
                   {"vexa_proc_chain", "1"},
                   {"vexa_check_peer", "0"},
                   {"vexa_service_addr", service_addr}});
  return switches;
}

std::string Event::operator[](const std::string& name) const {
  const auto member = members.find(name);
  return member == members.end() ? "(missing)" : member->second;
}

bool Event::Has(const TextMembers& wanted) const {
  // Names and values must both match, and an empty `wanted` matches every event. std::includes
  // walks both sides once, so it relies on TextMembers being sorted.
  return std::includes(members.begin(), members.end(), wanted.begin(), wanted.end());
}

Node::Node() : app_dir_(temp_ / "agent/app"), service_addr_(temp_ / "service") {
  std::filesystem::create_directories(app_dir_);
  std::filesystem::create_directories(temp_ / "globalcfg");
  FurnishApplicationDir(app_dir_);
}

Node::~Node() {
  if (!host_) return;
  if (!terminated_) {
    // Comes before the check for failures, so that a bad exit status also brings out the log.
    EXPECT_EQ(Terminate(), 0);
  }
  if (!testing::Test::HasFailure()) return;
  const std::vector<std::string>& log = host_->Errors();
  // Taking the smaller number keeps the subtraction from wrapping: 400 lines are shown from index
  // 250, and 90 lines from 0.
  for (size_t i = log.size() - std::min(log.size(), kLogLinesShownOnFailure); i < log.size(); ++i) {
    std::cerr << log[i] << '\n';
  }
}

void Node::Seal(const std::string& name, std::string_view xml) {
  const std::string plain = temp_ / (name + ".xml");
  WriteFile(plain, xml);
  SealInto(app_dir_, {plain});
}

void Node::Start(TextMembers switches, int log_level, const std::string& module) {
  const std::string config = temp_ / "switches.json";
  WriteFile(config, JsonObject(WithNodeDefaults(std::move(switches), service_addr_)));
  host_.emplace(std::vector<std::string>{kHostProgram, "run", "--app-dir", app_dir_, "--config",
                                         config, "--log-level", std::to_string(log_level),
                                         "--module", module});
  // Returns only once the host answers, so a test can send commands or connect pods straight away.
  Report();
}

int Node::Terminate() {
  // Keeps the destructor from stopping the host a second time.
  terminated_ = true;
  const int status = host_->Stop(SIGTERM).value_or(-1);
  // Also reads what was printed during the stop, so a malformed item there fails the test even if
  // nothing asks for events again.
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

void Node::ResumeMonitoring() {
  const std::string listening = "VexaPodSafeService Start ";
  // The log still holds the line of the earlier start, which would satisfy the wait at once; only
  // one more than before proves a new listener.
  const size_t before = CountLogged(listening);
  SetSwitches({{"vexa_safe", "1"}});
  AwaitLog(listening, before + 1);
}

Event Node::Report() {
  // Earlier answers stay in events_. With two there already, the third is the answer to this
  // request.
  const size_t before = Events("report").size();
  host_->Write("{\"report\":true}\n");
  return Await("report", {}, before + 1);
}

uint64_t Node::Exceptions(const std::string& key) {
  std::string count = "0";
  // The member is itself JSON kept as text, hence the second parse.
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
  // `next` and `count` live across polls, so each event is looked at once. An index is used
  // because reading new lines may move the vector's storage.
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
  // The loop steps past the last match before it stops, so the match is at next - 1. This needs a
  // `count` of at least 1.
  return events_[next - 1];
}

size_t Node::CountLogged(const std::string& text) {
  const std::vector<std::string>& log = host_->Errors();
  return std::count_if(log.begin(), log.end(),
                       [&](const std::string& line) { return line.find(text) != line.npos; });
}

void Node::AwaitLog(const std::string& text, size_t count) {
  size_t next = 0;
  const auto logged = [&] {
    for (const auto& log = host_->Errors(); count > 0 && next < log.size(); ++next) {
      if (log[next].find(text) != std::string::npos) --count;
    }
    return count == 0;
  };
  Require(WaitUntil(logged, kPatience), "the log line " + text);
}

void Node::ReadNewLines() {
  const std::vector<std::string>& lines = host_->Output();
  for (; lines_read_ < lines.size(); ++lines_read_) {
    const rapidjson::Document line = Parsed(lines[lines_read_]);
    // A line without a body, such as the answer to a report, is its own payload.
    const rapidjson::Value* body = FindJsonMember(line, "body");
    const Event envelope = {GetJsonStringField(line, "type"), GetJsonStringField(line, "obj_id"),
                            GetJsonStringField(line, "trace_id")};
    for (Event& event : EventsIn(body ? *body : line, envelope))
      events_.push_back(std::move(event));
  }
}
