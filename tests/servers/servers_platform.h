// The platform half of the test-server helpers (servers_posix.cc,
// servers_win.cc); servers.cc holds everything both share.
#ifndef KESTRUNE_TESTS_SERVERS_SERVERS_PLATFORM_H_
#define KESTRUNE_TESTS_SERVERS_SERVERS_PLATFORM_H_

#include <string>

#include "servers/servers.h"

namespace kestrune::testing::internal {

// A path from servers.env (always a Unix path) in the form this platform's
// file functions take.
std::string NativePath(const std::string& unix_path);

// Starts a private server set for this process and arranges its stop at
// exit; throws when that is impossible on this platform or fails.
TestServers StartServers();

// Reads a servers.env file (key=value lines) written by `serve start`.
TestServers ReadServersEnv(const std::string& native_path);

}  // namespace kestrune::testing::internal

#endif  // KESTRUNE_TESTS_SERVERS_SERVERS_PLATFORM_H_
