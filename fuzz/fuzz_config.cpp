// The conf.ini reader: the input is the file's bytes, written to a temporary file and loaded
// by Tconfig as at start-up. Loading either succeeds or raises the input/output or conversion
// error; anything else escapes and is a crash.
//
// After a successful load the settings are saved (serialize, as save_setings writes them) and
// loaded again, and that second load must succeed and give the same bytes once more: a file
// the program writes is one it can read back unchanged. Each line's value also goes through
// parseInteger, checked against the integer rules written out plainly here.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "port/error.h"
#include "settings/config.h"
#include "stream_script.h"

namespace {

namespace settings = lumbra::settings;

std::string folder;
std::string fileName;

void removeFolder() {
  ::unlink(fileName.c_str());
  ::rmdir(folder.c_str());
}

void writeFile(std::string_view bytes) {
  int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) lumbra::fuzz::fail("cannot write the temporary conf.ini");
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) lumbra::fuzz::fail("cannot write the temporary conf.ini");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  ::close(fd);
}

// The integer rules, independently: blanks, one sign, decimal digits or a hexadecimal prefix
// and hexadecimal digits; decimal within 32 signed bits, hexadecimal within 32 bits read as
// two's complement (and negated by a "-").
std::optional<int32_t> referenceInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view rest = text.substr(i);
  int base = 10;
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (rest.substr(0, prefix.size()) == prefix) {
      rest.remove_prefix(prefix.size());
      base = 16;
      break;
    }
  }
  if (rest.empty()) return std::nullopt;
  __int128 value = 0;
  for (char c : rest) {
    int digit = c >= '0' && c <= '9'                 ? c - '0'
                : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
    if (value > (__int128{1} << 33)) value = __int128{1} << 33;  // far past any limit
  }
  if (base == 10) {
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
  }
  if (value > UINT32_MAX) return std::nullopt;
  auto bits = static_cast<uint32_t>(value);
  if (negative) bits = ~bits + 1;
  return static_cast<int32_t>(bits);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lumbra::fuzz::useTestCodePage();
  const char* tmp = std::getenv("TMPDIR");
  folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumbra-fuzz-config-XXXXXX";
  if (!::mkdtemp(folder.data())) lumbra::fuzz::fail("cannot make the temporary folder");
  fileName = folder + "/conf.ini";
  std::atexit(removeFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& line : settings::splitConfLines(bytes)) {
    FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    FUZZ_CHECK(line.find('\x1a') == std::string::npos);
    size_t equals = line.find('=');
    std::string_view value = equals == std::string::npos
                                 ? std::string_view(line)
                                 : std::string_view(line).substr(equals + 1);
    FUZZ_CHECK(settings::parseInteger(value) == referenceInteger(value));
  }

  writeFile(bytes);
  std::string saved;
  try {
    saved = settings::Tconfig(fileName).serialize();
  } catch (const lumbra::port::ConversionError&) {
    return 0;
  } catch (const lumbra::port::IoError&) {
    lumbra::fuzz::fail("a readable conf.ini raised an input/output error");
  }
  writeFile(saved);
  std::string again;
  try {
    again = settings::Tconfig(fileName).serialize();
  } catch (const lumbra::port::Error&) {
    lumbra::fuzz::fail("the program cannot read back what it wrote");
  }
  FUZZ_CHECK(again == saved);
  return 0;
}
