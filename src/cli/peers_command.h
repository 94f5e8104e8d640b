#pragma once

namespace lumbra::cli {

// lumbra-cli peers [--seconds N]
// Listens for presence announcements for N seconds (default 10), then prints the live peers,
// one line each: display name TAB computer name TAB address. Returns the exit status (0 done,
// 1 the port cannot be bound, 2 usage). argv[0] is the command's name.
int runPeersCommand(int argc, char** argv);

// The line that sums up the command in the usage text.
inline constexpr const char* kPeersSummary = "list the copies announcing themselves on the network";

}  // namespace lumbra::cli
