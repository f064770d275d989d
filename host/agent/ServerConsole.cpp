#include "host/agent/ServerConsole.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/lib/JsonText.h"

namespace standin {
namespace {

constexpr size_t kReadSize = 65536;

rapidjson::Document Parse(std::string_view json) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
  return document;
}

// A null value when there is no such member.
const rapidjson::Value& Member(const rapidjson::Value& object, const char* name) {
  static const rapidjson::Value kAbsent;
  return object.IsObject() && object.HasMember(name) ? object[name] : kAbsent;
}

std::optional<Switches> ToSwitches(const rapidjson::Value& object) {
  if (!object.IsObject()) return std::nullopt;
  Switches switches;
  for (const auto& member : object.GetObject()) {
    if (!member.value.IsString()) return std::nullopt;
    switches[Text(member.name)] = Text(member.value);
  }
  return switches;
}

void WriteMember(Writer& json, const std::string& name, const std::string& text) {
  json.String(name);
  json.String(text);
}

std::string MessageLine(const Message& message) {
  return WriteJson([&](Writer& json) {
    json.StartObject();
    WriteMember(json, "type", message.type);
    WriteMember(json, "obj_id", message.obj_id);
    WriteMember(json, "trace_id", message.trace_id);
    json.Key("priority");
    json.Int(static_cast<int>(message.priority));
    json.Key("body");
    json.RawValue(message.payload.data(), message.payload.size(), rapidjson::kObjectType);
    json.EndObject();
  });
}

std::string ReportLine(const Report& report) {
  return WriteJson([&](Writer& json) {
    json.StartObject();
    WriteMember(json, "type", "report");
    json.Key("exceptions");
    json.StartObject();
    for (const auto& [key, value] : report.exceptions) {
      json.String(key);
      json.Uint64(value);
    }
    json.EndObject();
    json.Key("metrics");
    json.StartObject();
    for (const auto& [name, text] : report.metrics) WriteMember(json, name, text);
    json.EndObject();
    json.Key("status");
    json.StartArray();
    for (const std::string& text : report.status) json.String(text);
    json.EndArray();
    json.EndObject();
  });
}

}  // namespace

void Complain(const std::string& text) { std::fprintf(stderr, "brenlo-host: %s\n", text.c_str()); }

std::optional<Switches> ParseSwitches(std::string_view json) { return ToSwitches(Parse(json)); }

ServerConsole::ServerConsole() {
  SetMessageSink([this](const Message& message) { return Print(MessageLine(message)); });
}

ServerConsole::~ServerConsole() { SetMessageSink(nullptr); }

void ServerConsole::Serve(int stop_fd) {
  pollfd watches[] = {{.fd = stop_fd, .events = POLLIN}, {.fd = STDIN_FILENO, .events = POLLIN}};
  auto& [stop, input] = watches;
  while (TEMP_FAILURE_RETRY(poll(watches, std::size(watches), -1)) > 0 && stop.revents == 0) {
    if (!ReadInput()) input.fd = -1;
  }
}

// False at the end of the input.
bool ServerConsole::ReadInput() {
  char buffer[kReadSize];
  const ssize_t count = read(STDIN_FILENO, buffer, sizeof(buffer));
  if (count < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (count <= 0) {
    if (!input_.empty()) Obey(input_);
    return false;
  }
  std::string_view rest(buffer, count);
  for (size_t end = 0; (end = rest.find('\n')) != std::string_view::npos;) {
    Obey(input_.append(rest, 0, end));
    input_.clear();
    rest.remove_prefix(end + 1);
  }
  input_ += rest;
  return true;
}

// A complaint never repeats the line, which may hold credentials.
void ServerConsole::Obey(std::string_view line) {
  const rapidjson::Document command = Parse(line);
  const rapidjson::Value& type = Member(command, "type");
  const rapidjson::Value& body = Member(command, "body");

  if (const std::optional<Switches> switches = ToSwitches(Member(command, "switches"))) {
    SetSwitches(*switches);
    NotifyConfigChanged();
  } else if (type.IsString() && body.IsString()) {
    if (!DeliverMessage(Text(type), Text(body))) {
      Complain("the module has no handler for " + ToJson(type));
    }
  } else if (Member(command, "report").IsTrue()) {
    Print(ReportLine(CollectReport()));
  } else {
    Complain(R"(ignored a line that is none of {"switches":{"KEY":"TEXT"}}, )"
             R"({"type":"TEXT","body":"TEXT"} and {"report":true})");
  }
}

bool ServerConsole::Print(std::string line) {
  line += '\n';
  std::lock_guard hold(output_mutex_);
  return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
         std::fflush(stdout) == 0;
}

}  // namespace standin
