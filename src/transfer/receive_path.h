#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumbra::transfer {

// Where a received file goes: receive folder, then the sender name (which ends in a separator
// when a "name" record came, and is empty otherwise), then the relative path from the file
// record, joined as plain text. The name and the path come from the peer; on this side both
// "\" and "/" separate their components (a Windows peer treats both so), and "." and ".." are
// resolved lexically, together with those of the receive folder.
//
// Returns the Linux path of the file, or nullopt ("refused") when the file must not be written:
//  - the sender's folder (receive folder + name) does not lie inside the receive folder,
//  - the file does not lie strictly inside the sender's folder (a ".." climbs out, or no file
//    name is left: the path is empty, ends in a separator or resolves to the folder itself),
//  - the name or the path holds a NUL character.
// A leading separator, a doubled one, or a drive ("C:\x.txt") has no special meaning: empty
// components are skipped and "C:" is an ordinary folder name. The receive folder itself is a
// Linux path ("/" only); joined to its "/" as plain text, an empty one means the root.
// Symbolic links play no part: nothing is looked up on disk.
std::optional<std::string> receivePath(std::string_view receiveFolder, std::string_view name,
                                       std::string_view relativePath);

}  // namespace lumbra::transfer
