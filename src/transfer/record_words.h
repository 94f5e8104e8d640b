#pragma once

#include <string_view>

namespace lumbra::transfer {

// The command words that open the records of a session. Compared exactly, case-sensitively,
// as whole texts; any other word is skipped by a receiver.
constexpr std::string_view kNameRecord = "name";
constexpr std::string_view kFileRecord = "file";
constexpr std::string_view kMessageRecord = "msg";

// A receiver keeps no more of a command frame than this: enough to tell every command word
// from any longer text.
constexpr size_t kCommandKeepLimit = 5;

// Separates the sender name from what follows it in the path of a received file; a session
// appends it to the name it receives.
constexpr char kNameSeparator = '\\';

}  // namespace lumbra::transfer
