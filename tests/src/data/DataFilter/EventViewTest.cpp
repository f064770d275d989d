#include <gtest/gtest.h>

#include "src/data/DataFilter/EventView.h"
#include "tests/support/TestHost.h"

namespace kata {
namespace {

FieldRef Field(std::string_view name) { return {EventKind::kProc, name}; }

TEST(EventViewTest, TheThreeFormsGiveTheSameKeys) {
  // A vector that ends before "cwd".
  const std::vector<std::string> texts = {"/bin/ls", "N/A", "", "-7"};
  const EventView::StringMap map = {
      {"filepath", "/bin/ls"}, {"filename", "N/A"}, {"file_hash", ""}, {"pid", "-7"}};
  const rapidjson::Document json =
      Parsed(R"({"filepath":"/bin/ls\u0000x","filename":"N/A","file_hash":"","pid":-7,"cwd":1.5})");

  for (const EventView& event : {EventView(texts), EventView(map), EventView(json)}) {
    SCOPED_TRACE(static_cast<int>(event.form()));
    EXPECT_EQ(event.Text(Field("filepath")), "/bin/ls");
    EXPECT_EQ(event.Text(Field("cwd")), "");

    std::string key;
    EXPECT_TRUE(event.AppendKey({{Field("filepath")},
                                 {Field("file_hash"), false},
                                 {Field("pid")},
                                 {Field("cwd")},
                                 {Field("kata_id")}},
                                &key));
    EXPECT_EQ(key, "/bin/ls  -7 N/A N/A ");
    EXPECT_FALSE(event.AppendKey({{Field("filename")}}, &key));
    EXPECT_FALSE(event.AppendKey({{Field("file_hash")}}, &key));
  }
  EXPECT_EQ(EventView(json).Text(Field("pid")), "");
  EXPECT_EQ(EventView(Parsed("[]")).Text(Field("pid")), "");
}

}  // namespace
}  // namespace kata
