#pragma once

#include <rapidjson/document.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/lib/StandIn.h"
#include "src/common/PodConfig.h"
#include "tests/support/TempDir.h"

// The stand-in host, set up for one test: an application directory of its own, and a record of what
// was logged (at every level) and sent. A failed test prints the end of the log. Any thread.
class TestHost {
 public:
  TestHost();
  ~TestHost();

  // The application directory lies two levels below the temporary one, beside "globalcfg".
  const TempDir& temp() const { return temp_; }
  const std::string& app_dir() const { return app_dir_; }

  // Writes rule/NAME.data.
  void SealRules(const std::string& name, std::string_view xml) const;

  // How many lines of the level, or of any level, hold the text.
  int CountLogged(vrn::VrnLogLevel level, std::string_view text) const;
  int CountLogged(std::string_view text) const;
  bool Logged(vrn::VrnLogLevel level, std::string_view text) const {
    return CountLogged(level, text) > 0;
  }

  // The messages of a type, oldest first.
  std::vector<standin::Message> Sent(std::string_view type) const;
  void ForgetSent();

 private:
  struct Line {
    vrn::VrnLogLevel level;
    std::string text;
  };

  TempDir temp_;
  std::string app_dir_;

  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::vector<standin::Message> sent_;
};

// The defaults, with these keys changed.
vrn::scoped_refptr<PodConfig> MakeConfig(const ConfigMan::Texts& texts = {});

// Fails the test when the text is not JSON in valid UTF-8.
rapidjson::Document Parsed(std::string_view json);
