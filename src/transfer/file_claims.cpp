/*
 * Holds the process's claimed paths in one mutex-guarded set, created on first use.
 */
#include "transfer/file_claims.h"

namespace lumbra::transfer {

FileClaims& FileClaims::process() {
  static FileClaims claims;
  return claims;
}

bool FileClaims::claim(const std::string& path) {
  std::lock_guard lock(mutex_);
  // insert reports false for a path already present.
  return claimed_.insert(path).second;
}

void FileClaims::release(const std::string& path) {
  std::lock_guard lock(mutex_);
  claimed_.erase(path);
}

}  // namespace lumbra::transfer
