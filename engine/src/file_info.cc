/*
 * Asks the server about a remote file before the download starts. FetchFileInfo sends one request
 * on a reusable easy handle held by a ScopedCurl and fills a FileInfo from the answer.
 * __WriteHeaderCallback gets each header line and records the size, checksum and range support
 * into the FileInfo passed as header data, while __WriteBodyCallback swallows any body. A progress
 * callback polls StopRequested, so a Stop from another thread ends the request without touching
 * the handle. Once the transfer ends, the redirect target is copied and the final status code
 * decides the result.
 */
#include "file_info.h"

#include <curl/curl.h>

#include <cstdlib>
#include <string>

#include "entry_handler.h"
#include "support/utils.h"

namespace weft {
namespace {

// The statuses that count as an answer about the file.
constexpr long kHttpOk = 200;
constexpr long kHttpAlsoOk = 350;

char AsciiToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares a whole string with a zero-ended one, folding ASCII letters. The loop stops at the
// shorter of the two, and the final test requires both to end together, so "non" against "none" is
// false.
bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

// curl_easy_init may return null; the object then keeps a null handle, which callers test through
// get().
ScopedCurl::ScopedCurl() : curl_(curl_easy_init()) {}

ScopedCurl::~ScopedCurl() {
  if (curl_ != nullptr) curl_easy_cleanup(curl_);
}

// Discards any body but reports every byte as taken; a smaller count would make libcurl end the
// transfer with a write error.
size_t __WriteBodyCallback(char* /*data*/, size_t size, size_t count, void* /*user_data*/) { return size * count; }

// libcurl calls this once per header line, with the FileInfo given as CURLOPT_HEADERDATA. Lines
// without ": " are passed over, such as the status line and the empty CR LF that ends the headers.
// With redirects, the headers of each response arrive in turn, so a later Content-Length replaces
// an earlier one, while accept_ranges stays false once it is set false. Every path returns the
// full length so the transfer goes on.
size_t __WriteHeaderCallback(char* data, size_t size, size_t count, void* file_info) {
  const size_t length = size * count;
  auto* info = static_cast<FileInfo*>(file_info);
  if (info == nullptr || data == nullptr || length < 2) return length;

  const std::string line(data, length);
  const size_t separator = line.find(": ");
  if (separator == std::string::npos) return length;

  // Header names match without regard to case: "Content-Length: 1024\r\n" gives the name
  // "content-length" and the value "1024".
  std::string name = line.substr(0, separator);
  for (char& c : name) c = AsciiToLower(c);

  // Every header line ends in CR LF, which is not part of the value.
  std::string value = line.substr(separator + 2);
  if (value.size() >= 2) value.resize(value.size() - 2);

  if (name == "content-length") {
    // strtoll yields 0 for a value with no digits, so a malformed Content-Length reads as size 0
    // rather than the unknown -1.
    info->file_size = std::strtoll(value.c_str(), nullptr, 10);
  } else if (name == "content-md5") {
    info->content_md5 = value;
  } else if (name == "accept-ranges") {
    // Only the exact token "none", in any letter case, turns range support off; a missing header
    // leaves the default true.
    if (value.size() == 4 && EqualsIgnoringAsciiCase(value, "none")) info->accept_ranges = false;
  }
  return length;
}

// Returns true only when the request completed and the final status is kHttpOk or kHttpAlsoOk. On
// false, file_info may already hold values taken from headers seen before the failure.
bool EntryHandler::FetchFileInfo(const std::string& url, FileInfo* file_info) {
  if (options_ == nullptr) return false;
  // The handle is kept for the whole run so that later attempts reuse its
  // connection; a failed creation is tried again by the next attempt.
  if (!file_info_curl_ || file_info_curl_->get() == nullptr) file_info_curl_ = std::make_shared<ScopedCurl>();
  CURL* curl = file_info_curl_->get();
  if (curl == nullptr) return false;

  // The reset clears every option of the previous attempt, including callbacks and the header list
  // pointer, so each call starts from a known state on the kept handle.
  curl_easy_reset(curl);
  CURLcode code = CURLE_OK;
  // A failed option is only logged; the request is still sent with whatever options did take.
  if ((code = curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L)) != CURLE_OK) {
    OutputVerbose(options_->verbose_functor, "[weft] curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L) failed, return: %ld.\n",
                  static_cast<long>(code));
  }
  if ((code = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L)) != CURLE_OK) {
    OutputVerbose(options_->verbose_functor,
                  "[weft] curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) failed, return: %ld.\n",
                  static_cast<long>(code));
  }
  if ((code = curl_easy_setopt(curl, CURLOPT_URL, url.c_str())) != CURLE_OK) {
    OutputVerbose(options_->verbose_functor,
                  "[weft] curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) failed, return: %ld.\n",
                  static_cast<long>(code));
  }
  // With use_head_method only headers are asked for; otherwise the full body is fetched and
  // dropped by __WriteBodyCallback.
  if (options_->use_head_method) {
    if ((code = curl_easy_setopt(curl, CURLOPT_NOBODY, 1L)) != CURLE_OK) {
      OutputVerbose(options_->verbose_functor,
                    "[weft] curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) failed, return: %ld.\n",
                    static_cast<long>(code));
    }
  } else {
    if ((code = curl_easy_setopt(curl, CURLOPT_NOBODY, 0L)) != CURLE_OK) {
      OutputVerbose(options_->verbose_functor,
                    "[weft] curl_easy_setopt(curl, CURLOPT_NOBODY, 0L) failed, return: %ld.\n",
                    static_cast<long>(code));
    }
  }
  if ((code = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L)) != CURLE_OK) {
    OutputVerbose(options_->verbose_functor,
                  "[weft] curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) failed, return: %ld.\n",
                  static_cast<long>(code));
  }
  // Certificate and host-name verification keep the library's defaults (on);
  // a CA bundle only adds trust, it never switches verification off.
  if (!options_->ca_bundle.empty()) {
    if ((code = curl_easy_setopt(curl, CURLOPT_CAINFO, options_->ca_bundle.c_str())) != CURLE_OK) {
      OutputVerbose(options_->verbose_functor,
                    "[weft] curl_easy_setopt(curl, CURLOPT_CAINFO, options_->ca_bundle.c_str()) failed, return: %ld.\n",
                    static_cast<long>(code));
    }
  }
  if ((code = curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_->network_conn_timeout))) !=
      CURLE_OK) {
    OutputVerbose(options_->verbose_functor,
                  "[weft] curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options_->network_conn_timeout) failed, "
                  "return: %ld.\n",
                  static_cast<long>(code));
  }
  if ((code = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, __WriteBodyCallback)) != CURLE_OK) {
    OutputVerbose(options_->verbose_functor,
                  "[weft] curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, __WriteBodyCallback) failed, return: %ld.\n",
                  static_cast<long>(code));
  }
  if ((code = curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, __WriteHeaderCallback)) != CURLE_OK) {
    OutputVerbose(options_->verbose_functor,
                  "[weft] curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, __WriteHeaderCallback) failed, return: %ld.\n",
                  static_cast<long>(code));
  }
  // The FileInfo must outlive curl_easy_perform, since the header callback writes into it.
  if ((code = curl_easy_setopt(curl, CURLOPT_HEADERDATA, static_cast<void*>(file_info))) != CURLE_OK) {
    OutputVerbose(options_->verbose_functor,
                  "[weft] curl_easy_setopt(curl, CURLOPT_HEADERDATA, (void*)&fileInfo) failed, return: %ld.\n",
                  static_cast<long>(code));
  }
  if (!options_->proxy.empty()) {
    if ((code = curl_easy_setopt(curl, CURLOPT_PROXY, options_->proxy.c_str())) != CURLE_OK) {
      OutputVerbose(options_->verbose_functor,
                    "[weft] curl_easy_setopt(curl, CURLOPT_PROXY, options_->proxy.c_str()) failed, return: %ld.\n",
                    static_cast<long>(code));
    }
  }
  // The list is built on each call and freed after the transfer. A header line that fails to
  // append is skipped rather than ending the request.
  curl_slist* header_chunk = nullptr;
  if (!options_->request_headers.empty()) {
    for (const auto& [name, value] : options_->request_headers) {
      const std::string line = name + ": " + value;
      if (curl_slist* appended = curl_slist_append(header_chunk, line.c_str())) header_chunk = appended;
    }
    if ((code = curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_chunk)) != CURLE_OK) {
      OutputVerbose(options_->verbose_functor,
                    "[weft] curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerChunk) failed, return: %ld.\n",
                    static_cast<long>(code));
    }
  }

  // Stop comes from another thread. Changing this handle's options while
  // curl_easy_perform runs would race inside libcurl, so Stop only raises
  // flags, and this progress callback, which libcurl calls on this thread
  // often while data flows and about once a second while it waits (for a
  // connection or a stalled server), aborts the request when it sees one.
  // No overall time-out is set otherwise.
  curl_xferinfo_callback abort_when_stopped = [](void* handler, curl_off_t, curl_off_t, curl_off_t,
                                                  curl_off_t) -> int {
    // The lambda captures nothing, so it converts to the plain function pointer libcurl needs. A
    // non-zero return makes libcurl stop with an abort error, so curl_easy_perform fails and the
    // method returns false.
    return static_cast<const EntryHandler*>(handler)->StopRequested() ? 1 : 0;
  };
  if ((code = curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_stopped)) != CURLE_OK) {
    OutputVerbose(options_->verbose_functor,
                  "[weft] curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_when_stopped) failed, return: %ld.\n",
                  static_cast<long>(code));
  }
  // The callback gets this handler back as its first argument.
  if ((code = curl_easy_setopt(curl, CURLOPT_XFERINFODATA, static_cast<void*>(this))) != CURLE_OK) {
    OutputVerbose(options_->verbose_functor,
                  "[weft] curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this) failed, return: %ld.\n",
                  static_cast<long>(code));
  }
  // libcurl calls the progress callback only while NOPROGRESS is off, so without this the stop
  // check would never run.
  if ((code = curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L)) != CURLE_OK) {
    OutputVerbose(options_->verbose_functor,
                  "[weft] curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) failed, return: %ld.\n",
                  static_cast<long>(code));
  }

  code = curl_easy_perform(curl);
  // The handle is unhooked from the list before the list is freed, so the kept handle never points
  // at freed memory.
  if (header_chunk != nullptr) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(header_chunk);
  }

  if (code != CURLE_OK) {
    OutputVerbose(options_->verbose_functor, "[weft] curl_easy_perform failed, CURLcode: %ld(%s).\n",
                  static_cast<long>(code), curl_easy_strerror(code));
    return false;
  }

  char* redirect_url = nullptr;
  // The string belongs to the handle and changes with its next use, so it is copied into
  // file_info.
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect_url) == CURLE_OK && redirect_url != nullptr) {
    file_info->redirect_url = redirect_url;
  }

  long response_code = 0;
  code = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response_code);
  if (code != CURLE_OK) {
    OutputVerbose(options_->verbose_functor, "[weft] Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld(%s).\n",
                  static_cast<long>(code), curl_easy_strerror(code));
    return false;
  }
  if (response_code == kHttpOk || response_code == kHttpAlsoOk) return true;
  OutputVerbose(options_->verbose_functor, "[weft] HTTP response code error, code: %ld.\n", response_code);
  return false;
}

}  // namespace weft
