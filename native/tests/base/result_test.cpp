/*
 * Checks that a Result holds either a value or an error sentence, and that the void form succeeds
 * by default and can still fail.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace penwise {
namespace {

TEST(Result, CarriesAValueOrASentence) {
  Result<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  Result<int> bad = fail("Dosya okunamadı.");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Dosya okunamadı.");
  Result<void> done;
  EXPECT_TRUE(done.ok());
  Result<void> refused = fail("Hayır.");
  EXPECT_EQ(refused.error(), "Hayır.");
}

}  // namespace
}  // namespace penwise
