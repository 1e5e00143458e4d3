// Loopback servers for tests that need real HTTP(S): nginx for the
// well-behaved server and the scripted fault server (fault_server.py, cases
// in tests/servers/cases/) for everything nginx will not do.
//
// Failures to reach or start the servers throw std::runtime_error, which
// GoogleTest reports as a failed test with the message.
#ifndef KESTRUNE_TESTS_SERVERS_SERVERS_H_
#define KESTRUNE_TESTS_SERVERS_SERVERS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::testing {

struct TestServers {
  std::string http_base;   // "http://127.0.0.1:PORT"
  std::string https_base;  // "https://localhost:PORT"
  std::string ca_file;     // CA (PEM) that signed the https certificate
  std::string fault_base;  // "http://127.0.0.1:PORT"
  std::string docroot;     // directory served at http_base + "/files/"; tests may write files there

  // The servers of this test process: started once (POSIX: runs
  // tests/servers/serve start on a fresh temporary directory and stops it at
  // process exit) -- or, when the environment variable KESTRUNE_TEST_SERVERS
  // names a servers.env file, read from it (that is how Windows tests under
  // Wine get servers started by CTest). Under Windows the paths are given in
  // the Windows form of the Unix paths ("/x/y" becomes "Z:\x\y").
  static const TestServers& Get();
};

// Deterministic content used by the fault server: byte i = (i*7+3)%251.
std::string PatternBytes(int64_t offset, int64_t size);

// Writes a file of `size` pattern bytes (or the given content) into docroot
// (subdirectories in `name` are created) and returns its URL path part,
// "/files/" + name. The file appears whole: it is written beside and renamed.
std::string WriteDocFile(const std::string& name, int64_t size);
std::string WriteDocFile(const std::string& name, const std::string& content);

// Lower-case hex SHA-256 of `data`.
std::string Sha256Hex(const std::string& data);

// The fault server's log of requests for a case since the last reset, one
// entry per request: "GET bytes=0-99", "GET" (no Range header) or "HEAD".
// Test processes share one fault server under CTest; a case named
// "<case>~<instance>" has a log and failure counters of its own.
std::vector<std::string> FaultRequests(const std::string& case_name);

// Clears the fault server's request logs and failure counters of all cases,
// or of one case (instance) only.
void ResetFault();
void ResetFault(const std::string& case_name);

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SERVERS_SERVERS_H_
