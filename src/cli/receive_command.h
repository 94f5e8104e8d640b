#pragma once

namespace lumbra::cli {

// lumbra-cli receive [--folder DIR] [--name NAME]
// Receives sessions on port 4000 until SIGINT or SIGTERM; returns the exit status (0 after a
// signal, 1 when the port cannot be taken, 2 usage). argv[0] is the command's name.
int runReceiveCommand(int argc, char** argv);

// The line that sums up the command in the usage text.
inline constexpr const char* kReceiveSummary = "receive files and messages until interrupted";

}  // namespace lumbra::cli
