/*
 * Checks that FileClaims grants each path to one holder until it is released, and that a
 * FileClaim, which claims in its constructor, releases on destruction only a claim it actually
 * got.
 */
#include "transfer/file_claims.h"

#include <gtest/gtest.h>

namespace lumbra::transfer {
namespace {

TEST(FileClaimsTest, APathIsClaimedOnceUntilReleased) {
  FileClaims claims;
  EXPECT_TRUE(claims.claim("/r/desk/a.txt"));
  EXPECT_FALSE(claims.claim("/r/desk/a.txt"));
  EXPECT_TRUE(claims.claim("/r/desk/b.txt"));
  claims.release("/r/desk/a.txt");
  EXPECT_TRUE(claims.claim("/r/desk/a.txt"));
}

TEST(FileClaimsTest, AScopedClaimReleasesOnlyWhatItHeld) {
  FileClaims claims;
  {
    FileClaim first(claims, "/x");
    EXPECT_TRUE(first.held());
    {
      FileClaim second(claims, "/x");
      // The second claim's destructor runs at the next brace, while the first still holds "/x".
      EXPECT_FALSE(second.held());
    }
    EXPECT_FALSE(claims.claim("/x")) << "the failed claim must not release the first";
  }
  EXPECT_TRUE(claims.claim("/x"));
}

}  // namespace
}  // namespace lumbra::transfer
