#include "host/api/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "host/api/Log.h"
#include "host/lib/Shared.h"

namespace {

constexpr int64_t kMicrosecondsPerMs = 1000;
// What a server says beyond this is read and dropped.
constexpr size_t kMaxResponseSize = 64 * 1024;
constexpr long kFirstSuccessStatus = 200;
constexpr long kLastSuccessStatus = 299;

using Transfer = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Form = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// To libcurl "Name:" means "leave this header out", and "Name;" means "send it without a value".
std::string CurlHeader(const std::string& line) {
  const size_t colon = line.find(':');
  const bool blank = colon != std::string::npos && colon == line.find_last_not_of(" \t\v\f");
  return blank ? line.substr(0, colon) + ";" : line;
}

// Empty on failure.
HeaderList MakeHeaders(const std::vector<std::string>& lines) {
  std::vector<std::string> entries = {"Accept:", "Expect:"};  // libcurl's own additions
  for (const std::string& line : lines) entries.push_back(CurlHeader(line));

  HeaderList list(nullptr, curl_slist_free_all);
  for (const std::string& entry : entries) {
    curl_slist* head = curl_slist_append(list.get(), entry.c_str());
    if (!head) return {nullptr, curl_slist_free_all};
    if (!list) list.reset(head);
  }
  return list;
}

// Empty on failure.
Form MakeForm(CURL* curl, const std::string& path) {
  Form form(curl_mime_init(curl), curl_mime_free);
  curl_mimepart* part = curl_mime_addpart(form.get());
  if (curl_mime_name(part, "file") != CURLE_OK ||
      curl_mime_filedata(part, path.c_str()) != CURLE_OK) {
    form.reset();
  }
  return form;
}

size_t CollectResponse(char* data, size_t /*one*/, size_t size, void* user) {
  auto* response = static_cast<std::string*>(user);
  response->append(data, std::min(size, kMaxResponseSize - response->size()));
  return size;
}

// Certificates are verified and redirects are not followed: those are libcurl's defaults.
void SetPolicy(CURL* curl, int64_t timeout_us) {
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Straight to the server, whatever proxy the environment names.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // With 0 it would wait for ever.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max<long>(timeout_us / kMicrosecondsPerMs, 1));
}

class HttpClient final : public IHttpClient {
 public:
  HttpClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  bool PostFile(const std::string& url, const std::string& path,
                const std::vector<std::string>& headers, std::string* response, int64_t timeout_us,
                int /*option1*/, int /*option2*/) override {
    response->clear();
    const Transfer transfer(curl_easy_init(), curl_easy_cleanup);
    CURL* const curl = transfer.get();
    if (!curl) return false;
    const Form form = MakeForm(curl, path);
    const HeaderList header_list = MakeHeaders(headers);
    if (!form || !header_list) return false;

    SetPolicy(curl, timeout_us);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectResponse);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, response);
    if (const CURLcode result = curl_easy_perform(curl); result != CURLE_OK) {
      VRN_LOG(kWarn, "HTTP post failed: %s", curl_easy_strerror(result));
      return false;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= kFirstSuccessStatus && status <= kLastSuccessStatus;
  }
};

}  // namespace

IHttpClient* GetHttpInstance() { return &standin::Immortal<HttpClient>(); }
