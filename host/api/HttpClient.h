#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The agent's HTTP client. Any thread but the event loop: a call waits for the server.
class IHttpClient {
 public:
  // Posts a file of the node as multipart form data, with these header lines ("Name: value"), and
  // answers whether the server accepted it. Either way `*response` becomes the server's text, which
  // is empty when there was none. What the two options select is the agent's; the module's are 1.
  virtual bool PostFile(const std::string& url, const std::string& path,
                        const std::vector<std::string>& headers, std::string* response,
                        int64_t timeout_us, int option1, int option2) = 0;

 protected:
  ~IHttpClient() = default;
};

// Never null.
IHttpClient* GetHttpInstance();
