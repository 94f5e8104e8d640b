#include "port/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>

namespace lumbra::port {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1));

// iconv descriptors carry conversion state, so each thread keeps its own, opened on first use
// and closed when the thread ends.
class ThreadConverters {
 public:
  ~ThreadConverters() {
    for (auto& [key, cd] : open_) {
      if (cd != kNoConverter) iconv_close(cd);
    }
  }
  iconv_t get(const std::string& to, const std::string& from) {
    auto key = std::make_pair(to, from);
    auto it = open_.find(key);
    if (it == open_.end()) it = open_.emplace(key, iconv_open(to.c_str(), from.c_str())).first;
    if (it->second == kNoConverter)
      throw std::invalid_argument("no converter from " + from + " to " + to);
    iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return it->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, iconv_t> open_;
};

iconv_t converter(const std::string& to, const std::string& from) {
  thread_local ThreadConverters converters;
  return converters.get(to, from);
}

void appendUtf8(std::string& out, unsigned codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at the start of s (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when it is not well formed.
size_t wellFormedUtf8Length(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Runs iconv over the whole input. onBadInput is called with the unconvertible input at the
// current position; it appends a stand-in to out and returns how many input bytes to skip.
template <typename OnBadInput>
std::string convert(iconv_t cd, std::string_view in, size_t outFactor, OnBadInput onBadInput) {
  std::string out;
  std::string buffer(in.size() * outFactor + 16, '\0');
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  bool flushed = false;
  while (!flushed) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    // With the input used up, one more call writes out any state the converter still holds.
    size_t rc = inLeft > 0 ? iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft)
                           : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    int err = errno;
    out.append(buffer.data(), outPtr - buffer.data());
    if (rc != static_cast<size_t>(-1)) {
      flushed = inLeft == 0 && outPtr == buffer.data();
    } else if (err != E2BIG) {
      // EILSEQ, or EINVAL for a sequence cut off at the end: write out what the converter
      // holds (a composing decoder keeps the previous character back), then stand in for the
      // bad input and go on.
      outPtr = buffer.data();
      outLeft = buffer.size();
      iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
      out.append(buffer.data(), outPtr - buffer.data());
      size_t skip = onBadInput(out, std::string_view(inPtr, inLeft));
      inPtr += skip;
      inLeft -= skip;
    }
  }
  return out;
}

}  // namespace

std::string codePageNameFromEnvironment() {
  if (const char* forced = std::getenv("LUMBRA_CODEPAGE"); forced && *forced) {
    iconv_t cd = iconv_open("UTF-8", forced);
    if (cd != kNoConverter) {
      iconv_close(cd);
      return forced;
    }
  }
  return codePageForLocale(localeFromEnvironment());
}

CodePage::CodePage(std::string name) : name_(std::move(name)) {
  converter("UTF-8", name_);  // fail early on a name iconv does not know
}

std::string CodePage::fromUtf8(std::string_view utf8) const {
  return convert(converter(name_, "UTF-8"), utf8, 2,
                 [this](std::string& out, std::string_view bad) {
                   size_t length = wellFormedUtf8Length(bad);
                   if (length == 0) {
                     out += '?';
                     return size_t{1};
                   }
                   // The mirror of decoding: a code point below 256 whose byte the code page leaves
                   // undefined goes out as that byte, so such bytes survive a round trip.
                   unsigned codePoint = length == 1   ? static_cast<unsigned char>(bad[0])
                                        : length == 2 ? ((bad[0] & 0x1F) << 6) | (bad[1] & 0x3F)
                                                      : 256;
                   out += codePoint < 256 && isUndefinedByte(static_cast<unsigned char>(codePoint))
                              ? static_cast<char>(codePoint)
                              : '?';
                   return length;
                 });
}

bool CodePage::isUndefinedByte(unsigned char byte) const {
  iconv_t cd = converter("UTF-8", name_);
  char in = static_cast<char>(byte);
  char out[8];
  char* inPtr = &in;
  char* outPtr = out;
  size_t inLeft = 1, outLeft = sizeof out;
  return iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1);
}

std::string CodePage::toUtf8(std::string_view bytes) const {
  return convert(converter("UTF-8", name_), bytes, 4, [](std::string& out, std::string_view bad) {
    appendUtf8(out, static_cast<unsigned char>(bad[0]));
    return size_t{1};
  });
}

const CodePage& CodePage::system() {
  static const CodePage page(codePageNameFromEnvironment());
  return page;
}

std::string codePageForLocale(std::string_view locale) {
  std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
  std::string_view territory;
  if (size_t underscore = locale.find('_');
      underscore != std::string_view::npos && underscore == language.size()) {
    territory = locale.substr(underscore + 1);
    territory = territory.substr(0, territory.find_first_of(".@"));
  }
  static const std::map<std::string_view, std::string_view> byLanguage = {
      {"ru", "CP1251"}, {"uk", "CP1251"}, {"be", "CP1251"}, {"bg", "CP1251"}, {"sr", "CP1251"},
      {"mk", "CP1251"}, {"pl", "CP1250"}, {"cs", "CP1250"}, {"sk", "CP1250"}, {"hu", "CP1250"},
      {"sl", "CP1250"}, {"hr", "CP1250"}, {"ro", "CP1250"}, {"sq", "CP1250"}, {"el", "CP1253"},
      {"tr", "CP1254"}, {"he", "CP1255"}, {"ar", "CP1256"}, {"fa", "CP1256"}, {"ur", "CP1256"},
      {"et", "CP1257"}, {"lv", "CP1257"}, {"lt", "CP1257"}, {"vi", "CP1258"}, {"th", "CP874"},
      {"ja", "CP932"},  {"ko", "CP949"},
  };
  if (language == "zh") {
    // Traditional script regions use Big5 on Windows; everything else simplified (GBK).
    return territory == "TW" || territory == "HK" || territory == "MO" ? "CP950" : "CP936";
  }
  auto it = byLanguage.find(language);
  return std::string(it == byLanguage.end() ? "CP1252" : it->second);
}

std::string localeFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (const char* value = std::getenv(variable); value && *value) return value;
  }
  return "";
}

}  // namespace lumbra::port
