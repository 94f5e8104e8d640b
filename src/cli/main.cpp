// lumbra-cli: the transfer and presence core of Lumbra, driven from a terminal.

#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/peers_command.h"
#include "cli/receive_command.h"
#include "cli/send_command.h"

namespace {

struct Command {
  const char* name;
  const char* summary;
  int (*run)(int argc, char** argv);  // argv[0] is the command's name
};

// The subcommands, in the order the usage text lists them.
constexpr Command kCommands[] = {
    {"send", lumbra::cli::kSendSummary, lumbra::cli::runSendCommand},
    {"receive", lumbra::cli::kReceiveSummary, lumbra::cli::runReceiveCommand},
    {"peers", lumbra::cli::kPeersSummary, lumbra::cli::runPeersCommand},
    {nullptr, nullptr, nullptr},
};

void printUsage(FILE* out) {
  std::fprintf(out, "usage: lumbra-cli COMMAND [OPTIONS] [ARGS]\n\ncommands:\n");
  for (const Command& command : kCommands) {
    if (command.name) std::fprintf(out, "  %-10s %s\n", command.name, command.summary);
  }
  std::fprintf(out, "\n'lumbra-cli COMMAND --help' describes a command.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    printUsage(stderr);
    return 2;
  }
  std::string_view word = argv[1];
  if (word == "--help" || word == "-h" || word == "help") {
    printUsage(stdout);
    return 0;
  }
  for (const Command& command : kCommands) {
    if (command.name && word == command.name) return command.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "lumbra-cli: unknown command '%s'\n\n", argv[1]);
  printUsage(stderr);
  return 2;
}
