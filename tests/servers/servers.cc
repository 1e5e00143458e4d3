/*
 * Shared half of the test-server helpers. TestServers::Get finds the loopback servers once per
 * process, either from the servers.env named by KESTRUNE_TEST_SERVERS or by starting them through
 * the platform half, and every other helper goes through it. WriteDocFile places pattern bytes or
 * given content in the nginx docroot. FaultRequests and ResetFault reach the fault server's
 * control endpoints through HttpGet, which turns a transport failure or a non-200 answer into
 * std::runtime_error.
 */
#include "servers/servers.h"

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "servers/servers_platform.h"

namespace kestrune::testing {
namespace {

// Must equal the modulus of the fault server's content formula, (i*7+3)%251, or locally built
// bytes would not match what it serves.
constexpr int64_t kPatternPeriod = 251;
// Upper bound for one whole control request, so a hung fault server fails the test instead of
// stalling it.
constexpr long kControlTimeoutSeconds = 30;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// libcurl write callback: returning the full size*count tells curl every byte was taken; a smaller
// return would make curl abort the transfer.
size_t AppendToString(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// GET of a control endpoint of the fault server; anything but 200 throws.
std::string HttpGet(const std::string& url) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Stops libcurl from using signals for its timeouts, which matters when several threads may run
  // transfers.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  // A proxy from the environment must not see loopback test traffic.
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kControlTimeoutSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, AppendToString);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) {
    throw std::runtime_error("GET " + url + " failed: " + curl_easy_strerror(code));
  }
  // A completed transfer can still carry an error status; the body goes into the message so the
  // fault server's explanation shows in the failure.
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    throw std::runtime_error("GET " + url + " answered " + std::to_string(status) + ": " + body);
  }
  return body;
}

}  // namespace

namespace internal {

TestServers ReadServersEnv(const std::string& native_path) {
  std::ifstream in(native_path);
  if (!in) throw std::runtime_error("cannot read the servers file " + native_path);
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    // Drops a trailing CR so a file written with CRLF line ends yields the same values.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto equals = line.find('=');
    // Blank lines, '#' comments and lines without '=' are skipped. Only the first '=' splits, so a
    // value may itself contain '='. A repeated key keeps its last value.
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  // A missing key and an empty value both throw, naming the file and the key.
  auto take = [&](const char* key) {
    auto it = values.find(key);
    if (it == values.end() || it->second.empty()) {
      throw std::runtime_error(std::string("servers file ") + native_path + " lacks " + key);
    }
    return it->second;
  };
  TestServers servers;
  servers.http_base = take("HTTP_BASE");
  servers.https_base = take("HTTPS_BASE");
  // Only the file paths go through NativePath; the URLs stay as written.
  servers.ca_file = NativePath(take("CA_FILE"));
  servers.fault_base = take("FAULT_BASE");
  servers.docroot = NativePath(take("DOCROOT"));
  return servers;
}

}  // namespace internal

const TestServers& TestServers::Get() {
  // A throwing initialiser leaves the static unset, so the next test tries
  // again and reports the same reason instead of crashing.
  static const TestServers servers = [] {
    // An empty KESTRUNE_TEST_SERVERS counts as unset, and the servers are then started by this
    // process.
    const char* env = std::getenv("KESTRUNE_TEST_SERVERS");
    if (env != nullptr && *env != '\0') {
      return internal::ReadServersEnv(internal::NativePath(env));
    }
    return internal::StartServers();
  }();
  return servers;
}

std::string PatternBytes(int64_t offset, int64_t size) {
  // A size of zero or less yields an empty string.
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  // Reducing the offset first keeps the product small for any int64 offset. Example: offset 250
  // gives (250*7+3)%251 = 1753%251 = 247, and the next byte is (247+7)%251 = 3.
  int64_t value = ((offset % kPatternPeriod) * 7 + 3) % kPatternPeriod;
  for (char& byte : out) {
    byte = static_cast<char>(value);
    value = (value + 7) % kPatternPeriod;
  }
  return out;
}

std::string WriteDocFile(const std::string& name, int64_t size) {
  return WriteDocFile(name, PatternBytes(0, size));
}

std::string WriteDocFile(const std::string& name, const std::string& content) {
  namespace fs = std::filesystem;
  // relative_path strips a root from name, so a name such as "/a/b" still lands under docroot.
  const fs::path target = fs::path(TestServers::Get().docroot) / fs::path(name).relative_path();
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) throw std::runtime_error("cannot create " + target.parent_path().string() + ": " + error.message());
  // nginx may be asked for the file by a test running at the same time; it
  // must never see it half written.
  fs::path partial = target;
  // The temporary name sits in the target's own directory, so the rename below moves nothing
  // across file systems.
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing while the stream is still open lets a write failure throw here instead of being
    // lost when the ofstream is destroyed.
    if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
  }
  // fs::rename replaces any earlier file of that name, so a reader sees a whole old file or a
  // whole new one.
  fs::rename(partial, target, error);
  if (error) throw std::runtime_error("cannot rename to " + target.string() + ": " + error.message());
  // Callers append this to http_base or https_base.
  return "/files/" + name;
}

std::vector<std::string> FaultRequests(const std::string& case_name) {
  // One request per line; getline adds no empty entry for a final newline, and an empty log gives
  // an empty vector.
  std::istringstream lines(HttpGet(TestServers::Get().fault_base + "/log/" + case_name));
  std::vector<std::string> requests;
  for (std::string line; std::getline(lines, line);) requests.push_back(line);
  return requests;
}

// The answer's body is dropped; only success matters, and HttpGet throws otherwise.
void ResetFault() { HttpGet(TestServers::Get().fault_base + "/reset"); }

void ResetFault(const std::string& case_name) { HttpGet(TestServers::Get().fault_base + "/reset/" + case_name); }

}  // namespace kestrune::testing
