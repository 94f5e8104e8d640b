#pragma once

namespace lumbra::cli {

// lumbra-cli send [--name NAME] [--message TEXT] HOST [PATH...]
// One outgoing session to HOST; returns the exit status (0 sent, 1 terminated, 2 usage).
// argv[0] is the command's name.
int runSendCommand(int argc, char** argv);

// The line that sums up the command in the usage text.
inline constexpr const char* kSendSummary = "send files, folders and a message to a peer";

}  // namespace lumbra::cli
