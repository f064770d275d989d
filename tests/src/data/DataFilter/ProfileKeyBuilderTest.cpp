/*
 * Turns JSON command chains into pairs of profile keys and compares both: a plain key, and an
 * extended one in which values that differ from run to run give way to placeholders such as [UUID]
 * or [NUM(4)]. KeysOf wraps a single command into a chain, hence the one pair of braces in most
 * expectations. The builder works through a pointer to the fixture's settings, so a test can
 * change a limit or a switch between two calls.
 */
#include <gmock/gmock.h>

#include "src/common/JsonWriter.h"
#include "src/data/DataFilter/ProfileKeyBuilder.h"

namespace kata {
namespace {

using testing::FieldsAre;

class ProfileKeyBuilderTest : public testing::Test {
 protected:
  ProfileKeys KeysOf(std::string_view command, bool extend = true) const {
    JsonWriter chain;
    chain.StartArray().StartObject().Member("1", command).EndObject().EndArray();
    return builder.BuildKey(chain.Text(), extend);
  }

  const std::string uuid = "3f2a9c4e-7b1d-4e8a-9c3b-5d6e7f8a9b0c";
  // The builder is given the address of this member, so it is declared first and destroyed last.
  ProfileKeySettings settings;
  ProfileKeyBuilder builder{&settings};
};

TEST_F(ProfileKeyBuilderTest, ALongCommandLosesItsPassingValues) {
  const std::string start = "python3 worker.py --job " + uuid +
                            " --date 2023-01-05 --at 12:30:45 --out report_20230105.csv";
  // 1234 is a whole word of digits and becomes [NUM] in both keys. The digits of
  // report_20230105.csv are part of a word and change only in the extended key, to [NUM(8)].
  const std::string command = start + " 1234 grep";
  const std::string plain = "{" + start + " [NUM] grep}";
  EXPECT_THAT(KeysOf(command),
              FieldsAre(plain,
                        "{python3 worker.py --job [UUID] --date [DATE] --at [TIME] --out "
                        "report_[NUM(8)].csv [NUM] grep}"));
  EXPECT_THAT(KeysOf(command, false), FieldsAre(plain, plain));

  // The limit itself still counts as short: a command of exactly that length is kept word for
  // word, even its 1234.
  settings.cmdline_limit = command.size();
  EXPECT_THAT(KeysOf(command), FieldsAre("{" + command + "}", "{" + command + "}"));
}

// Each string member gives one pair of braces, also an empty one, but a chain whose commands are
// all empty gives an empty key. Broken JSON and a million open brackets must end in an empty key
// too.
TEST_F(ProfileKeyBuilderTest, OnlyStringsInAnArrayOfObjectsAreCommands) {
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"1":"bash "},7,["x"],{"2":"","3":4,"4":"ls 1"}])", "{bash }{}{ls 1}"},
      {R"([{"1":""},{"2":""}])", ""},
      {R"({"1":"bash"})", ""},
      {R"([{"1":"bash"})", ""},
      {std::string(1'000'000, '['), ""},
  };
  for (const auto& [chain, key] : cases) {
    EXPECT_THAT(builder.BuildKey(chain, true), FieldsAre(key, key));
  }
}

TEST_F(ProfileKeyBuilderTest, SomeWordsAreGeneralisedInBothKeys) {
  // With a limit of 0 even short commands are rewritten.
  settings.cmdline_limit = 0;
  const std::string blob(32, 'x');
  // After grep, options become [SPEC_PARAM] and the pattern [SPEC]. A path argument of ls is
  // reduced to its last name and the words behind it are dropped. Runs of white space shrink to
  // one space. The blob turns into [ENCODE] only in the case that ends in a digit.
  const std::pair<std::string, std::string> cases[] = {
      {"grep -i -e 12 file", "grep [SPEC_PARAM] [SPEC_PARAM] [SPEC] file"},
      {"grep /bin/sh a b", "grep /bin/sh [SPEC] b"},
      {"grep /etc/x y", "grep [SPEC]"},
      {"  a \n\n b ", "a b"},
      {"   ", ""},
      {"/bin/bash run.sh 7", "/bin/bash run.sh [NUM]"},
      {"ls -l /tmp/data.bin more words", "ls -l data.bin"},
      {"ls /tmp/ x", "ls [NUM]"},
      {blob + " " + blob + "1 " + blob + "=", blob + " [ENCODE] " + blob + "="},
  };
  for (const auto& [command, words] : cases) {
    EXPECT_THAT(KeysOf(command), FieldsAre("{" + words + "}", "{" + words + "}"));
  }
}

TEST_F(ProfileKeyBuilderTest, OthersOnlyInTheExtendedKey) {
  settings.cmdline_limit = 0;
  const std::string suffix(128, 'x');
  // A bare -p carries no password and stays. Month 13 makes no date, so 2023 falls to the rule for
  // four or more digits while 13 and 05 are too short for it. An extension is replaced from 6 to
  // 128 letters or digits: five stay, and so do 129.
  const std::pair<std::string, std::string> cases[] = {
      {"7z x -p -psecret", "7z x -p [ZIP_PASSWD]"},
      {"/bin/sh -c unrar -px", "/bin/sh -c unrar [ZIP_PASSWD]"},
      {"zsh -c unrar -px", "zsh -c unrar -px"},
      {"sh -x unrar -px", "sh -x unrar -px"},
      {uuid + "," + uuid + ".", "[UUID],[UUID]."},
      {"a=2023-12-31T23:59:59Z", "a=[DATE]T[TIME]Z"},
      {"2023-13-05 24:00:00", "[NUM(4)]-13-05 24:00:00"},
      {".bashrc file. a.abcde a.abc_def abcdefg", ".bashrc file. a.abcde a.abc_def abcdefg"},
      {"a.b.X1y2z3 a." + suffix, "a.b.[EXTENSION(6)] a.[EXTENSION(128)]"},
      {"a.x" + suffix, "a.x" + suffix},
      {"1234abc123456def123", "[NUM(4)]abc[NUM(6)]def123"},
  };
  for (const auto& [command, words] : cases) {
    EXPECT_THAT(KeysOf(command), FieldsAre("{" + command + "}", "{" + words + "}"));
  }
}

TEST_F(ProfileKeyBuilderTest, EachStepHasItsSwitch) {
  const std::string command = uuid + " 2023-01-05 12:30:45 a.abcdef x1234";
  const std::pair<bool ProfileKeySettings::*, std::string> cases[] = {
      {&ProfileKeySettings::uuid_enable, "[UUID] 2023-01-05 12:30:45 a.abcdef x1234"},
      {&ProfileKeySettings::date_enable, uuid + " [DATE] [TIME] a.abcdef x1234"},
      {&ProfileKeySettings::postfix_enable, uuid + " 2023-01-05 12:30:45 a.[EXTENSION(6)] x1234"},
      {&ProfileKeySettings::num_normal_enable,
       uuid + " [NUM(4)]-01-05 12:30:45 a.abcdef x[NUM(4)]"},
  };
  for (const auto& [only_step, words] : cases) {
    settings.cmdline_limit = 0;
    // Leaves one step on and the other three off. Alone, the number step eats the year out of the
    // date and gives [NUM(4)]-01-05, which the date step otherwise prevents.
    for (const auto& other : cases) settings.*other.first = other.first == only_step;
    EXPECT_EQ(KeysOf(command).extended, "{" + words + "}");
  }
}

}  // namespace
}  // namespace kata
