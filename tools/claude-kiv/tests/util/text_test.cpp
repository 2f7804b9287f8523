#include "util/text.h"

#include <gtest/gtest.h>

TEST(Text, placeholder) { EXPECT_EQ(util::trim("  a "), "a"); }
