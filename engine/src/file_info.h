#pragma once

#include <cstdint>
#include <string>

typedef void CURL;

namespace weft {

// What the file-information request learnt about the remote file.
struct FileInfo {
  bool accept_ranges = true;
  int64_t file_size = -1;
  std::string content_md5;
  std::string redirect_url;
};

// Owns one easy transfer handle.
class ScopedCurl {
 public:
  ScopedCurl();
  ~ScopedCurl();
  ScopedCurl(const ScopedCurl&) = delete;
  ScopedCurl& operator=(const ScopedCurl&) = delete;
  CURL* get() const { return curl_; }

 private:
  CURL* curl_ = nullptr;
};

size_t __WriteBodyCallback(char* data, size_t size, size_t count, void* user_data);
size_t __WriteHeaderCallback(char* data, size_t size, size_t count, void* file_info);

}  // namespace weft
