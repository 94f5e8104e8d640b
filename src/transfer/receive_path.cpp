#include "transfer/receive_path.h"

#include <algorithm>
#include <vector>

namespace lumbra::transfer {
namespace {

// A path as resolved components. Relative paths keep the ".." they cannot resolve in front;
// an absolute one resolves ".." at the root to the root, as the file system does.
struct Resolved {
  bool absolute = false;
  std::vector<std::string_view> parts;

  void add(std::string_view part) {
    if (part.empty() || part == ".") return;
    if (part != "..") {
      parts.push_back(part);
    } else if (!parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (!absolute) {
      parts.push_back(part);
    }
  }

  void addAll(std::string_view text, std::string_view separators) {
    while (!text.empty()) {
      size_t end = text.find_first_of(separators);
      add(text.substr(0, end));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }

  // True when this path is other or lies below it. A relative path's unresolved ".." sit in
  // front, so one more of them than other has means "above other".
  bool startsWith(const Resolved& other) const {
    if (absolute != other.absolute || parts.size() < other.parts.size()) return false;
    if (!std::equal(other.parts.begin(), other.parts.end(), parts.begin())) return false;
    return parts.size() == other.parts.size() || parts[other.parts.size()] != "..";
  }

  std::string text() const {
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) out += '/';
      out += parts[i];
    }
    return out.empty() ? "." : out;
  }
};

constexpr std::string_view kLocalSeparators = "/";
constexpr std::string_view kPeerSeparators = "\\/";

}  // namespace

std::optional<std::string> receivePath(std::string_view receiveFolder, std::string_view name,
                                       std::string_view relativePath) {
  if (name.find('\0') != std::string_view::npos ||
      relativePath.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // The folder is joined to the rest by a separator, so "" stands for the root.
  Resolved base;
  base.absolute = receiveFolder.empty() || receiveFolder.front() == '/';
  base.addAll(receiveFolder, kLocalSeparators);

  Resolved senderFolder = base;
  senderFolder.addAll(name, kPeerSeparators);
  if (!senderFolder.startsWith(base)) return std::nullopt;

  // The name and the path are joined as plain text: a name without its trailing separator
  // runs straight into the path's first component.
  std::string joined;
  joined.reserve(name.size() + relativePath.size());
  joined.append(name).append(relativePath);
  Resolved file = base;
  file.addAll(joined, kPeerSeparators);
  // A path that ends in a separator, or resolves to the sender's folder, names no file.
  bool namesAFile = !relativePath.empty() &&
                    kPeerSeparators.find(relativePath.back()) == std::string_view::npos &&
                    file.parts.size() > senderFolder.parts.size();
  if (!namesAFile || !file.startsWith(senderFolder)) return std::nullopt;
  return file.text();
}

}  // namespace lumbra::transfer
