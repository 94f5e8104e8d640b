#include "transfer/receive_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumbra::transfer {
namespace {

using namespace std::string_literals;

// One table row; rows are grouped by the rule they exercise, and the label names the generated
// test.
struct PathCase {
  const char* label;
  std::string folder;
  std::string name;  // as a session holds it: the received name + "\", or empty
  // The path as the sender wrote it, in sender separators, possibly hostile.
  std::string relative;
  std::optional<std::string> expected;  // nullopt: refused
};

// gtest calls PrintTo for a failing parameter, so a failure shows the label instead of the raw
// bytes of a row that may hold a NUL.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.label; }

class ReceivePathTest : public ::testing::TestWithParam<PathCase> {};

// Comparing optionals makes a wrong path, an unexpected refusal and an unexpected acceptance all
// fail the same check.
TEST_P(ReceivePathTest, BuildsThePathOrRefusesIt) {
  const PathCase& c = GetParam();
  EXPECT_EQ(receivePath(c.folder, c.name, c.relative), c.expected);
}

// A named nullopt lets refused rows read as a word in the table.
const std::nullopt_t kRefused = std::nullopt;

// The final lambda names each instance after its label, so labels must be unique and hold only
// letters, digits and underscores. Worked refusals: "..\\other\\x.txt" leaves desk for a neighbour
// and is refused, while "..\\desk\\x.txt" returns into desk and is allowed; a name of "a\\..\\"
// resolves to /r itself and is allowed, but "a\\..\\..\\" climbs above /r. The NUL rows use the s
// suffix so that the NUL survives into std::string.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceivePathTest,
    ::testing::Values(
        // The shapes a sender forms.
        PathCase{"file_name", "/r", "desk\\", "a.txt", "/r/desk/a.txt"},
        PathCase{"folder_tree", "/r", "desk\\", "b\\c\\d.txt", "/r/desk/b/c/d.txt"},
        PathCase{"drive_root_is_a_folder_name", "/r", "desk\\", "C:\\x.txt", "/r/desk/C:/x.txt"},
        PathCase{"no_name_record", "/r", "", "a.txt", "/r/a.txt"},
        PathCase{"slash_separates_too", "/r", "desk\\", "b/c\\d.txt", "/r/desk/b/c/d.txt"},
        PathCase{"folder_with_trailing_slash", "/r/", "desk\\", "a.txt", "/r/desk/a.txt"},
        PathCase{"relative_folder", "recv", "desk\\", "a.txt", "recv/desk/a.txt"},
        PathCase{"non_ascii", "/r", "J\xC3\xB6rg\\", "\xC3\xA9t\xC3\xA9.txt",
                 "/r/J\xC3\xB6rg/\xC3\xA9t\xC3\xA9.txt"},
        // Dots that stay inside are resolved.
        PathCase{"dot_dot_inside", "/r", "desk\\", "a\\..\\x.txt", "/r/desk/x.txt"},
        PathCase{"dots", "/r", "desk\\", ".\\a\\.\\x.txt", "/r/desk/a/x.txt"},
        PathCase{"out_and_back_in", "/r", "desk\\", "..\\desk\\x.txt", "/r/desk/x.txt"},
        PathCase{"dotted_names_are_names", "/r", "desk\\", "...\\..x", "/r/desk/.../..x"},
        PathCase{"name_out_and_back_in", "/r", "..\\r\\", "x.txt", "/r/x.txt"},
        PathCase{"name_resolving_to_the_folder", "/r", "a\\..\\", "x.txt", "/r/x.txt"},
        PathCase{"folder_own_dots", "/r/s/../t", "desk\\", "x", "/r/t/desk/x"},
        // Separators at the start or doubled mean nothing.
        PathCase{"leading_backslash", "/r", "desk\\", "\\etc\\passwd", "/r/desk/etc/passwd"},
        PathCase{"absolute_unix", "/r", "desk\\", "/etc/passwd", "/r/desk/etc/passwd"},
        PathCase{"double_slash", "/r", "desk\\", "//tmp/absolute.txt", "/r/desk/tmp/absolute.txt"},
        PathCase{"unc", "/r", "desk\\", "\\\\server\\share\\x", "/r/desk/server/share/x"},
        PathCase{"name_holding_a_separator", "/r", "team\\desk\\", "x", "/r/team/desk/x"},
        PathCase{"name_holding_a_slash", "/r", "team/desk\\", "x", "/r/team/desk/x"},
        PathCase{"empty_folder_is_the_root", "", "desk\\", "x", "/desk/x"},
        // Climbing out of the sender's folder.
        PathCase{"parent", "/r", "desk\\", "..\\escaped.txt", kRefused},
        PathCase{"parent_slash", "/r", "desk\\", "../escaped.txt", kRefused},
        PathCase{"sub_then_two_up", "/r", "desk\\", "sub/../../escaped.txt", kRefused},
        PathCase{"two_up_backslash", "/r", "desk\\", "a\\..\\..\\x", kRefused},
        PathCase{"mixed_separators_up", "/r", "desk\\", "a/b\\..\\../..\\x", kRefused},
        PathCase{"far_up", "/r", "desk\\", "..\\..\\..\\..\\..\\etc\\passwd", kRefused},
        PathCase{"into_a_neighbour", "/r", "desk\\", "..\\other\\x.txt", kRefused},
        PathCase{"no_name_parent", "/r", "", "..\\x", kRefused},
        // Climbing out of the receive folder with the name.
        PathCase{"name_dot_dot", "/r", "..\\", "x.txt", kRefused},
        PathCase{"name_dot_dot_slash", "/r", "../\\", "x.txt", kRefused},
        PathCase{"name_up_and_down", "/r", "a\\..\\..\\", "x.txt", kRefused},
        PathCase{"relative_folder_name_up", ".", "..\\", "x", kRefused},
        // No file name left.
        PathCase{"dot_dot_alone", "/r", "desk\\", "..", kRefused},
        PathCase{"dot_alone", "/r", "desk\\", ".", kRefused},
        PathCase{"empty_path", "/r", "desk\\", "", kRefused},
        PathCase{"folder_only", "/r", "desk\\", "dir\\", kRefused},
        PathCase{"resolves_to_sender_folder", "/r", "desk\\", "a\\..", kRefused},
        // NUL in a name or path.
        PathCase{"nul_in_path", "/r", "desk\\", "a\0b.txt"s, kRefused},
        PathCase{"nul_in_name", "/r", "de\0sk\\"s, "a.txt", kRefused}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace lumbra::transfer
