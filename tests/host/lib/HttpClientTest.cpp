/*
 * Drives the client's file upload against a local server and checks what arrives there and what
 * comes back. The fixture starts the server and keeps the address, the file path and the response
 * as members, which Post() reads, so a test changes them first and posts afterwards. The last test
 * puts a bare listening socket in the server's place.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <sys/socket.h>

#include <cstdlib>

#include "framework/ScopedFd.h"
#include "host/api/HttpClient.h"
#include "tests/support/TestHost.h"
#include "tests/support/UploadServer.h"

namespace {

using testing::Key;
using testing::Pair;
using testing::StartsWith;

constexpr int64_t kLongTimeoutUs = 30'000'000;

class HttpClientTest : public testing::Test {
 protected:
  HttpClientTest() {
    // Nothing useful listens on this proxy, so a client that took it from the environment would
    // fail every successful post here.
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    server.emplace("id", "secret");
    server->AnswerWith(200, "stored");
    url = server->endpoint() + "/upload/fileUpload?a=1";
    WriteFile(path, "content");
  }

  bool Post(const std::vector<std::string>& headers = {}, int64_t timeout_us = kLongTimeoutUs) {
    return GetHttpInstance()->PostFile(url, path, headers, &response, timeout_us, 1, 1);
  }

  TestHost host;
  std::optional<UploadServer> server;
  std::string url;
  std::string path = host.temp() / "file";
  // Not empty at first, so that a failed post has to clear it to give "".
  std::string response = "stale";
};

TEST_F(HttpClientTest, PostsTheFileWithTheGivenHeadersAndNoOthers) {
  // Large enough for libcurl to want to announce it.
  const std::string content(2'000'000, '\0');
  WriteFile(path, content);

  // "a: b:" must be split at its first colon only, and headers without a value must still arrive,
  // as empty ones.
  ASSERT_TRUE(Post({"Content-Type: multipart/form-data", "a: b:", "empty: ", "blank:  \t"}));

  EXPECT_EQ(response, "stored");
  const UploadServer::Upload upload = server->Uploads().at(0);
  EXPECT_TRUE(upload.content == content);
  EXPECT_THAT(upload.headers,
              testing::UnorderedElementsAre(
                  Key("Host"), Key("Content-Length"),
                  Pair("Content-Type", StartsWith("multipart/form-data; boundary=")),
                  Pair("a", "b:"), Pair("empty", ""), Pair("blank", "")));
}

TEST_F(HttpClientTest, OnlyA2xxAnswerIsASuccessAndNoRedirectIsFollowed) {
  size_t posts = 0;
  // A followed 307 would repeat the post and raise the upload count by more than one.
  for (const int status : {201, 307, 404, 500}) {
    server->AnswerWith(status, "text " + std::to_string(status));
    EXPECT_EQ(Post(), status == 201) << status;
    EXPECT_EQ(response, "text " + std::to_string(status));
    EXPECT_EQ(server->Uploads().size(), ++posts);
  }
}

TEST_F(HttpClientTest, KeepsOnlyTheStartOfAHugeAnswer) {
  server->AnswerWith(500, std::string(1'000'000, 'x'));
  EXPECT_FALSE(Post());
  EXPECT_EQ(response.size(), 65536);
}

TEST_F(HttpClientTest, PostsNothingWithoutTheFile) {
  path += ".missing";
  EXPECT_FALSE(Post());
  EXPECT_EQ(response, "");
  EXPECT_TRUE(server->Uploads().empty());
}

TEST_F(HttpClientTest, GivesUpOnASilentServer) {
  // Nobody accepts on this socket, but the kernel completes the connection from the backlog, so
  // only the answer fails to come.
  const vrn::ScopedFd listener(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener.get(), SOMAXCONN), 0);
  ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  // To libcurl a timeout of 0 means no limit, so zero and negative values have to be turned into a
  // real one.
  for (const int64_t timeout_us : {400'000, 0, -1000}) EXPECT_FALSE(Post({}, timeout_us));
  EXPECT_EQ(host.CountLogged("Timeout was reached"), 3);
}

}  // namespace
