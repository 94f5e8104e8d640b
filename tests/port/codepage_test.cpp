/*
 * Tests CodePage, which converts between UTF-8 and a named code page of one or two bytes per
 * character, and the choice of a code page from a locale or the environment. Encoding turns each
 * character the page lacks into one "?", and each invalid UTF-8 byte into its own "?"; decoding
 * yields a character for every byte. codePageForLocale maps a locale's language to a Windows code
 * page, falling back to CP1252. codePageNameFromEnvironment checks LC_ALL, then LC_CTYPE, then
 * LANG, unless LUMBRA_CODEPAGE names a page iconv accepts.
 */
#include "port/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace lumbra::port {
namespace {

// A code page name, the UTF-8 input, and the bytes fromUtf8 must return.
struct EncodeCase {
  const char* codePage;
  std::string utf8;
  std::string bytes;
};

// Failure messages show the page and the input, escaped by GoogleTest.
void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.codePage << " " << ::testing::PrintToString(c.utf8);
}

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, EncodesWithReplacementCharacter) {
  const EncodeCase& c = GetParam();
  EXPECT_EQ(CodePage(c.codePage).fromUtf8(c.utf8), c.bytes);
}

// A missing character gives one "?" however many UTF-8 bytes it uses, a malformed sequence gives
// one per byte, and CP932 output uses two bytes per character.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeTest,
    ::testing::Values(EncodeCase{"CP1252", "desk", "desk"}, EncodeCase{"CP1252", "", ""},
                      EncodeCase{"CP1252", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"},
                      // Cyrillic is not in CP1252: one "?" per character.
                      EncodeCase{"CP1252", "\xD0\x90\xD0\xBD\xD1\x8F", "???"},
                      EncodeCase{"CP1251", "\xD0\x90\xD0\xBD\xD1\x8F", "\xC0\xED\xFF"},
                      // A character outside the Basic Multilingual Plane is one "?", not four.
                      EncodeCase{"CP1252", "a\xF0\x9F\x98\x80z", "a?z"},
                      // Invalid UTF-8: each bad byte becomes "?".
                      EncodeCase{"CP1252", "a\xFFz", "a?z"}, EncodeCase{"CP1252", "a\xC3", "a?"},
                      EncodeCase{"CP1252", "\xED\xA0\x80", "???"},  // an encoded surrogate
                      EncodeCase{"CP1250",
                                 "\xC5\x81\xC3\xB3"
                                 "d\xC5\xBA",
                                 "\xA3\xF3"
                                 "d\x9F"},
                      EncodeCase{"CP932", "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"}));

// A code page name, the raw bytes, and the UTF-8 toUtf8 must return.
struct DecodeCase {
  const char* codePage;
  std::string bytes;
  std::string utf8;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.codePage << " " << ::testing::PrintToString(c.bytes);
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, DecodesEveryByte) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(CodePage(c.codePage).toUtf8(c.bytes), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeTest,
    ::testing::Values(DecodeCase{"CP1252", "hello", "hello"},
                      DecodeCase{"CP1252", "\x80\xE9", "\xE2\x82\xAC\xC3\xA9"},
                      // Bytes CP1252 leaves undefined decode to the same code point.
                      DecodeCase{"CP1252", "\x81\x8D\x8F\x90\x9D",
                                 "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
                      DecodeCase{"CP1251", "\xC0\xED\xFF", "\xD0\x90\xD0\xBD\xD1\x8F"},
                      DecodeCase{"CP932", "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
                      // A lead byte with nothing after it still yields a character.
                      DecodeCase{"CP932", "a\x93", "a\xC2\x93"}));

// Starts at 1, leaving out the zero byte; bytes CP1252 leaves undefined must round-trip too, since
// decoding maps them to the same code point.
TEST(CodePageTest, RoundTripsEveryDefinedByteOfCp1252) {
  CodePage page("CP1252");
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(page.fromUtf8(page.toUtf8(all)), all);
}

// The constructor rejects a name it cannot open by throwing invalid_argument.
TEST(CodePageTest, UnknownNameIsRejected) {
  EXPECT_THROW(CodePage("NO-SUCH-PAGE-42"), std::invalid_argument);
}

struct LocaleCase {
  const char* locale;
  const char* codePage;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.locale; }

class LocaleTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleTest, PicksWindowsCodePage) {
  EXPECT_EQ(codePageForLocale(GetParam().locale), GetParam().codePage);
}

// The language decides: sr_RS@latin still gives CP1251. Anything unrecognised, including "C", "",
// and a bare "russian", gives CP1252.
INSTANTIATE_TEST_SUITE_P(
    Table, LocaleTest,
    ::testing::Values(LocaleCase{"ru_RU.UTF-8", "CP1251"}, LocaleCase{"uk_UA", "CP1251"},
                      LocaleCase{"sr_RS@latin", "CP1251"}, LocaleCase{"pl_PL.UTF-8", "CP1250"},
                      LocaleCase{"hu_HU", "CP1250"}, LocaleCase{"el_GR.UTF-8", "CP1253"},
                      LocaleCase{"tr_TR", "CP1254"}, LocaleCase{"he_IL", "CP1255"},
                      LocaleCase{"fa_IR", "CP1256"}, LocaleCase{"lt_LT", "CP1257"},
                      LocaleCase{"vi_VN", "CP1258"}, LocaleCase{"th_TH.UTF-8", "CP874"},
                      LocaleCase{"ja_JP.UTF-8", "CP932"}, LocaleCase{"zh_CN.UTF-8", "CP936"},
                      LocaleCase{"zh_TW.UTF-8", "CP950"}, LocaleCase{"ko_KR.EUC-KR", "CP949"},
                      LocaleCase{"en_US.UTF-8", "CP1252"}, LocaleCase{"de_DE", "CP1252"},
                      LocaleCase{"C", "CP1252"}, LocaleCase{"POSIX", "CP1252"},
                      LocaleCase{"", "CP1252"}, LocaleCase{"russian", "CP1252"}));

// Clears the four variables before each test and restores them afterwards, so tests see only what
// they set and leave the process environment as they found it.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  // saved_ is filled in this order, so TearDown can pair each saved value with its name by index.
  static constexpr const char* kNames[] = {"LC_ALL", "LC_CTYPE", "LANG", "LUMBRA_CODEPAGE"};
  std::vector<std::optional<std::string>> saved_;
};

// Each later setenv sets a variable of higher priority, so it takes over.
TEST_F(EnvironmentTest, LocaleVariablesInPrecedenceOrder) {
  setenv("LANG", "pl_PL.UTF-8", 1);
  EXPECT_EQ(codePageNameFromEnvironment(), "CP1250");
  setenv("LC_CTYPE", "el_GR.UTF-8", 1);
  EXPECT_EQ(codePageNameFromEnvironment(), "CP1253");
  setenv("LC_ALL", "ru_RU.UTF-8", 1);
  EXPECT_EQ(codePageNameFromEnvironment(), "CP1251");
  // An empty LC_ALL is passed over, so LC_CTYPE decides again.
  setenv("LC_ALL", "", 1);  // set but empty: skipped
  EXPECT_EQ(codePageNameFromEnvironment(), "CP1253");
}

// A LUMBRA_CODEPAGE value that iconv rejects is ignored, and the locale decides.
TEST_F(EnvironmentTest, OverrideWinsWhenIconvKnowsIt) {
  setenv("LANG", "ru_RU.UTF-8", 1);
  setenv("LUMBRA_CODEPAGE", "CP1250", 1);
  EXPECT_EQ(codePageNameFromEnvironment(), "CP1250");
  setenv("LUMBRA_CODEPAGE", "NO-SUCH-PAGE-42", 1);
  EXPECT_EQ(codePageNameFromEnvironment(), "CP1251");
}

}  // namespace
}  // namespace lumbra::port
