#include "transfer/progress_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumbra::transfer {
namespace {

TEST(ProgressTextTest, PercentagesRoundHalfToEven) {
  struct Case {
    int64_t sent, size;
    int percent;
  };
  const Case cases[] = {
      {0, 1, 0},
      {1024, 8192, 12},   // 12.5
      {3072, 8192, 38},   // 37.5
      {1024, 1025, 100},  // 99.90
      {1, 200, 0},        // 0.5
      {3, 200, 2},        // 1.5
      {int64_t{5} << 30, int64_t{10} << 30, 50},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressText::percentOf(c.sent, c.size), c.percent) << c.sent << "/" << c.size;
  }
}

// A path longer than a short string's inline room, so that a text rebuilt into new storage
// would show.
TEST(ProgressTextTest, TheTextIsRebuiltInPlaceWithTheExactWords) {
  ProgressText progress;
  progress.start("documents\\reports\\a.txt", 8192);
  std::vector<std::string> texts;
  const std::string* first = &progress.textAt(0);
  const char* storage = first->data();
  for (int64_t sent = 0; sent < 8192; sent += 1024) {
    const std::string& text = progress.textAt(sent);
    EXPECT_EQ(&text, first);
    EXPECT_EQ(text.data(), storage) << "no new allocation";
    texts.push_back(text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "documents\\reports\\a.txt 0%", "documents\\reports\\a.txt 12%",
                       "documents\\reports\\a.txt 25%", "documents\\reports\\a.txt 38%",
                       "documents\\reports\\a.txt 50%", "documents\\reports\\a.txt 62%",
                       "documents\\reports\\a.txt 75%", "documents\\reports\\a.txt 88%"}));
  EXPECT_EQ(progress.textAt(8192), "documents\\reports\\a.txt 100%");
  // The next file starts afresh, also at a percentage equal to the last one's.
  progress.start("b", 10);
  EXPECT_EQ(progress.textAt(10), "b 100%");
  EXPECT_EQ(progress.textAt(0), "b 0%");
}

}  // namespace
}  // namespace lumbra::transfer
