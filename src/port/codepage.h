#pragma once

#include <string>
#include <string_view>

namespace lumbra::port {

// Converts between UTF-8 (all text in memory) and the 8-bit "ANSI code page" that peers and
// conf.ini use on the wire and on disk. Linux has no such code page, so we stand in the one
// Windows would pick for the user's locale, which is what a Windows peer next to us would use.
//
// Encoding never fails: a character the code page lacks, and every byte of invalid UTF-8,
// becomes "?". Decoding never fails either: a byte the code page leaves undefined decodes to the
// code point of the same number (CP1252 0x81 gives U+0081), as Windows does, and encodes back
// to that byte.
//
// Thread-safe: each thread keeps its own converters.
class CodePage {
 public:
  // REQUIRES: name is an iconv name of a Windows code page, such as "CP1252".
  explicit CodePage(std::string name);

  const std::string& name() const { return name_; }

  std::string fromUtf8(std::string_view utf8) const;  // UTF-8 -> code page bytes
  std::string toUtf8(std::string_view bytes) const;   // code page bytes -> UTF-8

  // The code page for this process: LUMBRA_CODEPAGE when set, else the one for the locale
  // in LC_ALL / LC_CTYPE / LANG. Read once.
  static const CodePage& system();

 private:
  bool isUndefinedByte(unsigned char byte) const;

  std::string name_;
};

// The Windows code page for a POSIX locale name ("ru_RU.UTF-8" -> "CP1251"). Unknown or empty
// locales ("C", "POSIX") give "CP1252".
std::string codePageForLocale(std::string_view locale);

// The code page the environment asks for: LUMBRA_CODEPAGE when it names a code page iconv
// knows, else codePageForLocale(localeFromEnvironment()).
std::string codePageNameFromEnvironment();

// The locale name the environment selects for character handling (LC_ALL, then LC_CTYPE, then
// LANG; the first one that is set and not empty).
std::string localeFromEnvironment();

}  // namespace lumbra::port
