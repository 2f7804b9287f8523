// The wish and the behind mark another process leaves beside a shared record without its lock:
// each reads only as itself, and the next write of the record clears both.
#include "platform/shared_record.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_home.h"

namespace platform_shared_record_test {

TEST(SharedRecord, AWishAndAMarkReadAsThemselvesAndAWriteClearsBoth) {
  testing_support::TempDir tmp;
  const std::string path = tmp.path() + "/record";
  platform::SharedRecord holder(path);
  platform::SharedRecord other(path);
  ASSERT_TRUE(holder.is_open() && other.is_open());
  ASSERT_EQ(holder.try_lock(), platform::LockOutcome::Held);
  ASSERT_TRUE(holder.write("0000000000001-000002.park"));
  EXPECT_FALSE(holder.wished());
  EXPECT_FALSE(holder.behind());

  other.mark_behind();
  EXPECT_TRUE(holder.behind());
  EXPECT_FALSE(holder.wished());  // the byte a wish takes is still unwritten
  other.wish();
  EXPECT_TRUE(holder.wished());
  EXPECT_TRUE(holder.behind());
  EXPECT_EQ(holder.read(), "0000000000001-000002.park");

  ASSERT_TRUE(holder.write(""));
  EXPECT_FALSE(holder.wished());
  EXPECT_FALSE(holder.behind());
  other.wish();
  EXPECT_TRUE(holder.wished());
  EXPECT_FALSE(holder.behind());
  EXPECT_EQ(holder.read(), "");
  holder.unlock();
}

}  // namespace platform_shared_record_test
