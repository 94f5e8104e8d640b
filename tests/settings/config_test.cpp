/*
 * Tests Tconfig's six-field settings file and the helpers beside it: integer parsing, creating an
 * empty file, and choosing the settings file's location. Load cases write raw bytes into a fresh
 * temporary folder, construct Tconfig from the file and compare all six fields. Save cases read
 * the file back byte for byte. Together they fix the line format, the decimal and hexadecimal
 * integer syntax, the errors raised for bad integers and for missing or unwritable files, and
 * where the file lives.
 */
#include "settings/config.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "port/error.h"
#include "port/host_info.h"
#include "support/private_namespace.h"

namespace lumbra::settings {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  // mkdtemp replaces XXXXXX in place with a unique suffix and creates the folder. Each test gets
  // its own empty folder, which the destructor removes with its contents.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "lumbra-config-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Binary mode keeps CR, LF and Ctrl-Z bytes exactly as given; the temporary stream flushes and
// closes at the end of the statement.
void writeBytes(const std::string& fileName, const std::string& bytes) {
  std::ofstream(fileName, std::ios::binary) << bytes;
}

std::string readBytes(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The six settings a file carries, gathered so that a load case can state all of them at once.
struct Fields {
  std::string name;
  std::string path;
  int32_t minimized;
  int32_t formleft;
  int32_t formtop;
  bool ontop;
};

Fields fieldsOf(const Tconfig& c) {
  return {c.Name(), c.path(), c.minimized(), c.formleft(), c.formtop(), c.ontop()};
}

// The values left in place when a key is absent, computed once from the running system so that
// expectations match any user and home folder.
const std::string kUser = Tconfig::GetUserFromWindows();
const std::string kHomeLumbra = defaultReceiveFolder();

struct LoadCase {
  const char* label;
  std::string bytes;
  Fields expected;
};

// Prints only the label, so failure output and parameter names stay readable instead of dumping
// raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label; }

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, FileBytesGiveFields) {
  TempFolder folder;
  std::string file = folder.file("conf.ini");
  writeBytes(file, GetParam().bytes);
  Tconfig config(file);
  Fields got = fieldsOf(config);
  const Fields& want = GetParam().expected;
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.path, want.path);
  EXPECT_EQ(got.minimized, want.minimized);
  EXPECT_EQ(got.formleft, want.formleft);
  EXPECT_EQ(got.formtop, want.formtop);
  EXPECT_EQ(got.ontop, want.ontop);
}

// Keys match exactly: lower case only, no blank around the key, and only the six known names.
// Everything after the first '=' is the value, and a later line overrides an earlier one. "True",
// "1" and " true" all read ontop as false. Integers accept a leading blank and $ hex, with
// $FFFFFFFF wrapping to -1.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadTest,
    ::testing::Values(
        LoadCase{"empty", "", {kUser, kHomeLumbra, 1, 0, 0, true}},
        LoadCase{"all_six",
                 "name=ann\r\npath=/srv/in\r\nminimized=0\r\nformleft=-20\r\nformtop=300\r\n"
                 "ontop=false\r\n",
                 {"ann", "/srv/in", 0, -20, 300, false}},
        LoadCase{"any_order_lf_only_no_last_end",
                 "ontop=false\nformtop=5\nname=bo",
                 {"bo", kHomeLumbra, 1, 0, 5, false}},
        LoadCase{"ontop_capital", "ontop=True\r\n", {kUser, kHomeLumbra, 1, 0, 0, false}},
        LoadCase{"ontop_one", "ontop=1\r\n", {kUser, kHomeLumbra, 1, 0, 0, false}},
        LoadCase{"ontop_blank_before_value", "ontop= true", {kUser, kHomeLumbra, 1, 0, 0, false}},
        LoadCase{"blank_before_number", "formleft= -20", {kUser, kHomeLumbra, 1, -20, 0, true}},
        LoadCase{"dollar_hex", "formtop=$10", {kUser, kHomeLumbra, 1, 0, 16, true}},
        LoadCase{"hex_all_bits",
                 "formtop=$FFFFFFFF\r\nformleft=0x7fffffff",
                 {kUser, kHomeLumbra, 1, 2147483647, -1, true}},
        LoadCase{"key_with_blank_ignored",
                 "name =x\r\n name=y\r\n",
                 {kUser, kHomeLumbra, 1, 0, 0, true}},
        LoadCase{"second_equals_stays_in_value", "path=/a=b=c", {kUser, "/a=b=c", 1, 0, 0, true}},
        LoadCase{"later_line_wins",
                 "name=first\r\nname=second\r\n",
                 {"second", kHomeLumbra, 1, 0, 0, true}},
        LoadCase{"junk_lines_ignored",
                 "no equals here\r\n\r\n=value\r\nNAME=x\r\ncolour=red\r\n",
                 {kUser, kHomeLumbra, 1, 0, 0, true}},
        LoadCase{"other_flag_values_kept", "minimized=7", {kUser, kHomeLumbra, 7, 0, 0, true}},
        LoadCase{"empty_name_and_value_blanks", "name=\r\npath= x ", {"", " x ", 1, 0, 0, true}},
        LoadCase{"lone_cr_dropped", "name=a\rb\r\nformtop=1\r", {"ab", kHomeLumbra, 1, 0, 1, true}},
        LoadCase{"ctrl_z_at_line_start_ends_file",
                 "name=a\r\n\x1Aname=b\r\nformtop=3\r\n",
                 {"a", kHomeLumbra, 1, 0, 0, true}},
        LoadCase{"ctrl_z_inside_line_cuts_it",
                 "name=ab\x1A"
                 "cd\r\nformtop=3\r\n",
                 {"ab", kHomeLumbra, 1, 0, 3, true}},
        LoadCase{"code_page_text", "name=caf\xE9", {"caf\xC3\xA9", kHomeLumbra, 1, 0, 0, true}}),
    [](const auto& info) { return std::string(info.param.label); });

struct IntegerCase {
  const char* text;
  std::optional<int32_t> value;
};

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class IntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerTest, Parses) { EXPECT_EQ(parseInteger(GetParam().text), GetParam().value); }

// Decimal allows one sign and leading spaces, but no trailing blank, tab or exponent. Hex takes $,
// x, X, 0x or 0X, with a sign allowed before $. Hex wraps at 32 bits, so $80000000 is INT32_MIN
// and $100000000 fails. Leading zeros don't count toward the limit: $000000010 is 16.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerTest,
    ::testing::Values(IntegerCase{"0", 0}, IntegerCase{"42", 42}, IntegerCase{"007", 7},
                      IntegerCase{"+5", 5}, IntegerCase{"-5", -5}, IntegerCase{"   12", 12},
                      IntegerCase{"2147483647", 2147483647}, IntegerCase{"-2147483648", INT32_MIN},
                      IntegerCase{"2147483648", std::nullopt},
                      IntegerCase{"-2147483649", std::nullopt},
                      IntegerCase{"99999999999999999999", std::nullopt}, IntegerCase{"$10", 16},
                      IntegerCase{"x1f", 31}, IntegerCase{"X1F", 31}, IntegerCase{"0x10", 16},
                      IntegerCase{"0XaB", 171}, IntegerCase{"-$10", -16},
                      IntegerCase{"$FFFFFFFF", -1}, IntegerCase{"$80000000", INT32_MIN},
                      IntegerCase{"$100000000", std::nullopt}, IntegerCase{"$000000010", 16},
                      IntegerCase{"", std::nullopt}, IntegerCase{"   ", std::nullopt},
                      IntegerCase{"12 ", std::nullopt}, IntegerCase{"1.5", std::nullopt},
                      IntegerCase{"+-1", std::nullopt}, IntegerCase{"--1", std::nullopt},
                      IntegerCase{"$", std::nullopt}, IntegerCase{"0x", std::nullopt},
                      IntegerCase{"$1G", std::nullopt}, IntegerCase{"\t1", std::nullopt},
                      IntegerCase{"1e3", std::nullopt}, IntegerCase{"0b1", std::nullopt}));

// A bad value stops the whole load. The message wraps the raw value, trailing blank included, in
// doubled quotes; an empty value gives four quotes in a row.
TEST(ConfigTest, BadIntegerStopsLoadingWithTheConversionText) {
  struct Case {
    std::string bytes;
    std::string message;
  };
  for (const Case& c :
       {Case{"minimized=\r\n", "'''' is not a valid integer value"},
        Case{"formleft=-20 \r\n", "''-20 '' is not a valid integer value"},
        Case{"name=a\r\nformtop=1x\r\nname=b", "''1x'' is not a valid integer value"}}) {
    TempFolder folder;
    writeBytes(folder.file("conf.ini"), c.bytes);
    try {
      Tconfig config(folder.file("conf.ini"));
      ADD_FAILURE() << "loaded " << c.bytes;
    } catch (const port::ConversionError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// The IoError text must contain the full path it failed on.
TEST(ConfigTest, MissingFileIsAnIoErrorNamingTheFile) {
  TempFolder folder;
  std::string file = folder.file("conf.ini");
  try {
    Tconfig config(file);
    ADD_FAILURE() << "loaded a missing file";
  } catch (const port::IoError& e) {
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
  }
}

// withDefaults gives the six default fields without reading the file. Save writes them in a fixed
// order, each line ended by CR LF, with ontop written as true or false.
TEST(ConfigTest, SaveWritesExactlySixCrLfLines) {
  TempFolder folder;
  std::string file = folder.file("conf.ini");
  Tconfig config = Tconfig::withDefaults(file);
  config.save_setings();
  EXPECT_EQ(readBytes(file), "name=" + kUser + "\r\npath=" + kHomeLumbra +
                                 "\r\nminimized=1\r\nformleft=0\r\nformtop=0\r\nontop=true\r\n");
  // On save the UTF-8 name is converted to the single-byte code page, and a character outside it
  // is written as '?'.
  config.setName("caf\xC3\xA9 \xD0\x96");  // the Cyrillic letter is not in the code page
  config.setPath("C:\\x=y");
  config.setMinimized(7);
  config.setFormleft(-20);
  // INT32_MIN checks that the far end of the negative range survives the text round trip.
  config.setFormtop(INT32_MIN);
  config.setOntop(false);
  config.save_setings();
  EXPECT_EQ(readBytes(file),
            "name=caf\xE9 ?\r\npath=C:\\x=y\r\nminimized=7\r\nformleft=-20\r\n"
            "formtop=-2147483648\r\nontop=false\r\n");
  // Loading what was saved gives the fields back, but for the replaced character.
  Tconfig again(file);
  EXPECT_EQ(again.Name(), "caf\xC3\xA9 ?");
  EXPECT_EQ(again.path(), "C:\\x=y");
  EXPECT_EQ(again.minimized(), 7);
  EXPECT_EQ(again.formleft(), -20);
  EXPECT_EQ(again.formtop(), INT32_MIN);
  EXPECT_FALSE(again.ontop());
}

// Only the six known keys are written, each with its last loaded value, so unknown lines and
// duplicates disappear.
TEST(ConfigTest, UnknownLinesAreGoneAfterTheNextSave) {
  TempFolder folder;
  std::string file = folder.file("conf.ini");
  writeBytes(file, "colour=red\r\nname=ann\r\n\r\nname=bob\r\n");
  Tconfig config(file);
  config.save_setings();
  EXPECT_EQ(readBytes(file).substr(0, 10), "name=bob\r\n");
  EXPECT_EQ(readBytes(file).find("colour"), std::string::npos);
}

// The missing parent folder is not created: save fails with IoError and leaves no folder behind.
TEST(ConfigTest, FailedCreateRaisesAndChangesNothing) {
  TempFolder folder;
  std::string file = folder.file("missing-folder/conf.ini");
  Tconfig config = Tconfig::withDefaults(file);
  EXPECT_THROW(config.save_setings(), port::IoError);
  EXPECT_FALSE(fs::exists(folder.file("missing-folder")));
}

// A disk that fills during the write: the file size limit makes the write fail midway (it
// does so for root too).
TEST(ConfigTest, FailedWriteLeavesThePreviousFileIntact) {
  TempFolder folder;
  std::string file = folder.file("conf.ini");
  const std::string previous = "name=old\r\nformtop=3\r\n";
  writeBytes(file, previous);
  Tconfig config(file);
  config.setName(std::string(200, 'n'));

  // A file size limit of 16 bytes makes the save overflow midway. SIGXFSZ is ignored so the write
  // fails with an error instead of killing the process, and both settings are restored before the
  // checks below.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &small);
  bool raised = false;
  try {
    config.save_setings();
  } catch (const port::IoError& e) {
    raised = true;
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos);
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_TRUE(raised);
  // The previous bytes survive and the folder holds a single entry, so a failed save neither
  // truncates the file nor leaves a second file.
  EXPECT_EQ(readBytes(file), previous);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.file("")), fs::directory_iterator()), 1)
      << "no temporary file left behind";
  EXPECT_EQ(config.Name(), std::string(200, 'n')) << "the field keeps its new value";
  // With the limit restored, the same object saves successfully and a fresh load reads the long
  // name.
  config.save_setings();  // the next save tries again
  EXPECT_EQ(Tconfig(file).Name(), std::string(200, 'n'));
}

TEST(ConfigTest, CreateEmptyIfMissingMakesFoldersAndKeepsAnExistingFile) {
  TempFolder folder;
  std::string file = folder.file("a/b/conf.ini");
  // Also creates the missing a and b folders on the way to the file.
  createEmptyIfMissing(file);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  writeBytes(file, "name=x\r\n");
  createEmptyIfMissing(file);
  EXPECT_EQ(readBytes(file), "name=x\r\n");
}

TEST(ConfigTest, DefaultsAreTheLogonNameAndLumbraInHome) {
  Tconfig config = Tconfig::withDefaults("/nonexistent/conf.ini");
  std::string user = port::logonUserName();
  // An empty logon name falls back to "Unknown".
  EXPECT_EQ(config.Name(), user.empty() ? "Unknown" : user);
  EXPECT_EQ(config.path(), port::homeFolder() + "/Lumbra");
  EXPECT_TRUE(config.ontop());
  EXPECT_EQ(config.minimized(), 1);
  EXPECT_EQ(config.formleft(), 0);
  EXPECT_EQ(config.formtop(), 0);
}

TEST(ConfigTest, ConfigFileBesideTheProgramWhenWritable) {
  // The test program's folder is the build tree, which can be written.
  EXPECT_EQ(configFilePath(), port::programFolder() + "/conf.ini");
}

// An installed program's folder cannot be written: the settings go to the user's configuration
// folder. A read-only mount shows it even to root (in a child with a mount namespace of its own).
TEST(ConfigTest, ConfigFileInTheUsersConfigFolderWhenTheProgramFolderIsReadOnly) {
  TempFolder folder;
  std::string programs = folder.file("bin");
  fs::create_directory(programs);
  // A writable folder that is passed in gets conf.ini inside it; an empty folder name goes
  // straight to the user's configuration folder.
  EXPECT_EQ(configFilePath(programs), programs + "/conf.ini");
  EXPECT_EQ(configFilePath(""), port::homeFolder() + "/.config/lumbra/conf.ini");
  if (geteuid() != 0) GTEST_SKIP() << "a read-only mount needs root";
  auto got = testing::inPrivateMounts([&] {
    // A read-only tmpfs mounted over the folder makes it unwritable even for root, and
    // inPrivateMounts keeps the mount away from the rest of the system.
    if (mount("ro", programs.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) {
      return std::string("cannot mount");
    }
    // An absolute XDG_CONFIG_HOME replaces ~/.config; a relative one is ignored and the home
    // default applies again.
    setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    std::string paths = configFilePath(programs);
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    return paths + "|" + configFilePath(programs);
  });
  EXPECT_EQ(got, "/xdg/config/lumbra/conf.ini|" + port::homeFolder() + "/.config/lumbra/conf.ini");
}

}  // namespace
}  // namespace lumbra::settings
