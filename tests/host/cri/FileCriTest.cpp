#include <gtest/gtest.h>

#include "host/api/CriLibrary.h"
#include "host/api/LibLoader.h"
#include "tests/support/TestHost.h"

namespace {

using TextMap = CRIObject::TextMap;
constexpr int kTimeout = 5;

class FileCriTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(library.load());
    cri = reinterpret_cast<GetCRIObjectFunc>(library.resolve("GetModuleBase"))();
  }

  TextMap StatusOf(const std::string& document) {
    WriteFile(host.app_dir() + "/cri/containers/c1.json", document);
    TextMap status;
    EXPECT_TRUE(cri->ContainerStatus("c1", &status, kTimeout));
    return status;
  }

  TestHost host;
  vrn::CLibLoader library{"libcri.so"};
  CRIObject* cri = nullptr;
};

TEST_F(FileCriTest, PodHasItsLabelsAndAnnotations) {
  WriteFile(host.app_dir() + "/cri/pods/p1.json",
            R"({"status": {"labels": {"app": "web", "odd": 1}, "annotations": {"a/b": "c"}}})");
  TextMap info, labels, annotations;
  ASSERT_TRUE(cri->PodStatus("p1", &info, &labels, &annotations, kTimeout));
  EXPECT_EQ(info, TextMap());
  EXPECT_EQ(labels, (TextMap{{"app", "web"}}));
  EXPECT_EQ(annotations, (TextMap{{"a/b", "c"}}));
}

TEST_F(FileCriTest, ContainerDocumentBecomesItsStatus) {
  EXPECT_EQ(StatusOf(R"({"status": {"id": "c1", "metadata": {"name": "web"}, "imageRef": "sha256:1",
                                    "image": {"image": "web:2"}}, "info": {"pid": 7}})"),
            (TextMap{{"container_id", "c1"},
                     {"container_name", "web"},
                     {"image_id", "sha256:1"},
                     {"image_name", "web:2"},
                     {"info", R"({"pid":7})"}}));
}

TEST_F(FileCriTest, StartTimeIsInNanoseconds) {
  const TextMap cases = {{"2023-11-14T22:13:20Z", "1700000000000000000"},
                         {"2023-11-15T06:13:20.25+08:00", "1700000000250000000"},
                         {"0001-01-01T00:00:00Z", ""},
                         {"yesterday", ""}};
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(StatusOf(R"({"status": {"startedAt": ")" + text + "\"}}")["started_at"], expected);
  }
}

TEST_F(FileCriTest, UnknownIdsAndPathsAreNotFound) {
  WriteFile(host.app_dir() + "/cri/pods/p1.json", "{}");
  for (const char* id : {"p2", "../pods/p1", ""}) {
    TextMap info, labels, annotations;
    EXPECT_FALSE(cri->PodStatus(id, &info, &labels, &annotations, kTimeout)) << id;
    EXPECT_EQ(info["error_code"], "5") << id;
  }
}

}  // namespace
