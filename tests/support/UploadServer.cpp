#include "tests/support/UploadServer.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/Wait.h"

namespace {

constexpr const char* kAddress = "127.0.0.1";
constexpr int kAccepted = 200;
constexpr int kDenied = 403;
constexpr size_t kMaxHeadSize = 16384;

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The header lines of the request that waits in the socket, which stays unread. httplib's own list
// lacks those without a value, and percent-decodes the others.
std::map<std::string, std::string> PeekHeaders(int socket) {
  std::string head;
  const auto complete = [&] {
    head.resize(kMaxHeadSize);
    head.resize(std::max<ssize_t>(recv(socket, head.data(), head.size(), MSG_PEEK), 0));
    return head.empty() || head.find("\r\n\r\n") != std::string::npos;
  };
  if (!WaitUntil(complete)) return {};

  std::map<std::string, std::string> headers;
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);  // the request line
  while (std::getline(lines, line) && line != "\r") {
    line.pop_back();
    const size_t colon = line.find(':');
    const size_t value = std::min(line.find_first_not_of(' ', colon + 1), line.size());
    headers[line.substr(0, colon)] = line.substr(value);
  }
  return headers;
}

std::string HmacSha1(std::string_view key, std::string_view text) {
  unsigned char mac[SHA_DIGEST_LENGTH];
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), Bytes(text), text.size(), mac,
       nullptr);
  return {std::begin(mac), std::end(mac)};
}

}  // namespace

class UploadServer::Impl final : public httplib::Server {
 public:
  Impl(std::string ak, std::string sk) : ak_(std::move(ak)), sk_(std::move(sk)) {
    new_task_queue = [] { return new httplib::ThreadPool(1); };
    Post("/upload/fileUpload", [this](const httplib::Request& request,
                                      httplib::Response& response) { Receive(request, response); });
    port_ = bind_to_any_port(kAddress);
    thread_ = std::thread([this] { listen_after_bind(); });
    // Until it runs, it would miss a stop.
    if (port_ < 0 || !WaitUntil([this] { return is_running(); })) {
      std::fputs("UploadServer cannot listen\n", stderr);
      std::abort();
    }
  }

  ~Impl() override {
    stop();
    thread_.join();
  }

 private:
  friend class UploadServer;

  struct Answer {
    int status;
    std::string text;
  };

  // One request to a connection.
  bool process_and_close_socket(socket_t socket) override {
    headers_ = PeekHeaders(socket);
    const bool served = httplib::detail::process_client_socket(
        socket, kPatience.count(), 0, kPatience.count(), 0, [this](httplib::Stream& stream) {
          bool closed = false;
          return process_request(stream, true, closed, nullptr);
        });
    close(socket);
    return served;
  }

  void Receive(const httplib::Request& request, httplib::Response& response) {
    Upload upload{.query = request.target.substr(request.target.find('?') + 1),
                  .params = {request.params.begin(), request.params.end()},
                  .headers = headers_,
                  .content = request.get_file_value("file").content};
    const std::string authorization = Header("Authorization");
    const size_t colon = authorization.rfind(':');
    const std::string key_id = authorization.substr(0, colon);
    upload.verified = key_id == ak_ && DecodeBase64(authorization.substr(colon + 1)) ==
                                           HmacSha1(sk_, SignedText(upload.query));

    std::chrono::milliseconds delay;
    {
      std::lock_guard hold(mutex_);
      const Answer answer = forced_answer_.value_or(
          upload.verified ? Answer{kAccepted, "stored"} : Answer{kDenied, "denied: " + key_id});
      response.status = answer.status;
      response.set_header("Location", request.target);
      response.set_content(answer.text, "text/plain");
      uploads_.push_back(std::move(upload));
      delay = delay_;
    }
    std::this_thread::sleep_for(delay);
  }

  std::string SignedText(const std::string& query) const {
    const std::string type = Header("Content-Type");
    const std::string ext = Header("ext");
    return "POST\n" + type.substr(0, type.find(';')) + "\n" + Header("Date") + "\n" +
           (ext.empty() ? "" : ext + "\n") + query;
  }

  std::string Header(const std::string& name) const {
    const auto found = headers_.find(name);
    return found == headers_.end() ? "" : found->second;
  }

  const std::string ak_;
  const std::string sk_;
  int port_ = 0;
  std::thread thread_;
  std::map<std::string, std::string> headers_;  // of the request that the one worker serves

  std::mutex mutex_;
  std::optional<Answer> forced_answer_;
  std::chrono::milliseconds delay_{0};
  std::vector<Upload> uploads_;
};

UploadServer::UploadServer(std::string ak, std::string sk)
    : impl_(std::make_unique<Impl>(std::move(ak), std::move(sk))) {}

UploadServer::~UploadServer() = default;

std::string UploadServer::endpoint() const {
  return std::string("http://") + kAddress + ":" + std::to_string(impl_->port_);
}

std::vector<UploadServer::Upload> UploadServer::Uploads() const {
  std::lock_guard hold(impl_->mutex_);
  return impl_->uploads_;
}

void UploadServer::AnswerWith(int status, std::string text) {
  std::lock_guard hold(impl_->mutex_);
  impl_->forced_answer_ = {status, std::move(text)};
}

void UploadServer::DelayAnswers(std::chrono::milliseconds delay) {
  std::lock_guard hold(impl_->mutex_);
  impl_->delay_ = delay;
}

std::string Sha256Text(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(Bytes(data), data.size(), digest);
  std::string text;
  for (const unsigned char byte : digest) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02x", byte);
    text += digits;
  }
  return text;
}

std::string DecodeBase64(std::string_view text) {
  std::vector<unsigned char> data(text.size() + 1);
  int size = EVP_DecodeBlock(data.data(), Bytes(text), static_cast<int>(text.size()));
  // OpenSSL decodes the padding too.
  for (; text.ends_with('='); text.remove_suffix(1)) --size;
  return {data.begin(), data.begin() + std::max(size, 0)};
}
