// brenlo-host: a stand-in for the security agent that loads the module.

#include <CLI/CLI.hpp>
#include <cstdlib>

#include "host/agent/Commands.h"
#include "host/agent/ServerConsole.h"

namespace {

constexpr char kConsoleHelp[] =
    R"(It plays the server on its standard streams, one JSON object a line:
  in   {"switches":{"KEY":"TEXT"}}         set these switches and notify the module
  in   {"type":"T_MSG_...","body":"TEXT"}  deliver TEXT to the handler of that type
  in   {"report":true}                     collect the monitoring data
  out  {"type":"T_MSG_...","obj_id":"OBJ_ID","trace_id":"TRACE_ID","priority":N,"body":PAYLOAD}
  out  {"type":"report","exceptions":{...},"metrics":{...},"status":[...]}
The log goes to standard error.)";

bool Main(int argc, char** argv) {
  CLI::App app("A stand-in for the security agent that loads Brenlo.", "brenlo-host");
  app.require_subcommand(1);

  standin::RunOptions options;
  CLI::App* run = app.add_subcommand("run", "Load the module and run it until SIGINT or SIGTERM");
  run->footer(kConsoleHelp);
  run->add_option("--app-dir", options.app_dir, "The application directory")
      ->required()
      ->check(CLI::ExistingDirectory);
  run->add_option("--config", options.config_file, "A JSON object of switch name to text")
      ->required();
  run->add_option("--module", options.module, "Default: the libbrenlo.so beside this program");
  run->add_option("--log-level", options.log_level, "2 errors, 3 warnings, 4 changes, 5 detail")
      ->capture_default_str();

  std::vector<std::string> files;
  CLI::App* seal = app.add_subcommand("seal", "Seal each FILE.xml as DIR/rule/FILE.data");
  seal->add_option("--app-dir", options.app_dir, "The application directory")->required();
  seal->add_option("files", files, "Rule files")->required()->check(CLI::ExistingFile);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& help) {
    return app.exit(help) == 0;
  }
  return run->parsed() ? standin::Run(options) : standin::Seal(options.app_dir, files);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv) ? EXIT_SUCCESS : EXIT_FAILURE;
  } catch (const std::exception& error) {
    standin::Complain(error.what());
    return EXIT_FAILURE;
  }
}
