#pragma once

#include <cstdint>
#include <string>

// One request of the server for a file of a pod, from its arrival to its end.
struct UploadTask {
  std::string obj_id;
  std::string hash;  // what the content's SHA-256 text must be
  std::string path;  // in the guest
  std::string trace_id;
  // The request's own credentials until the upload starts, then the stored ones.
  std::string ak;
  std::string sk;
  std::string ext;         // the server's; handed back as it came
  bool http_mode = false;  // posted over HTTP, not sent in chunks
  int32_t file_type = 0;   // the server's; handed back as it came
};
