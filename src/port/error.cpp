#include "port/error.h"

#include <string.h>

namespace lumbra::port {

std::string systemErrorText(int errnum) {
  char buffer[256];
  // The GNU strerror_r returns its text, which need not be in the buffer.
  return strerror_r(errnum, buffer, sizeof buffer);
}

}  // namespace lumbra::port
