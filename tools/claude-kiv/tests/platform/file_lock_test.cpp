/*
 * Checks the lock taken on a file path. A second try while the lock is held reports Busy, and a
 * bounded wait returns Busy only after its full time. Moving the lock keeps it held until the new
 * owner releases it. A path whose folder is missing reports Unavailable rather than Busy.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_home.h"

namespace platform_file_lock_test {

TEST(FileLock, OneHolderAtATimeUntilReleased) {
  testing_support::TempDir dir;
  const std::string path = dir.path() + "/drain.lock";
  auto first = platform::try_lock_file(path);
  ASSERT_EQ(first.outcome, platform::LockOutcome::Held);
  EXPECT_TRUE(first.lock.held());
  EXPECT_EQ(platform::try_lock_file(path).outcome, platform::LockOutcome::Busy);
  const auto start = platform::now_ms();
  // The wait must last its whole 100 ms before giving up, which the elapsed-time check below holds
  // it to.
  EXPECT_EQ(platform::lock_file_within(path, 100).outcome, platform::LockOutcome::Busy);
  EXPECT_GE(platform::now_ms() - start, 100u);
  platform::FileLock moved = std::move(first.lock);
  // The moved-from object reports not held, and the Busy check that follows shows the move neither
  // freed nor doubled the lock.
  EXPECT_FALSE(first.lock.held());
  EXPECT_EQ(platform::try_lock_file(path).outcome, platform::LockOutcome::Busy);
  moved.release();
  auto second = platform::lock_file_within(path, 100);
  EXPECT_EQ(second.outcome, platform::LockOutcome::Held);
  EXPECT_EQ(platform::try_lock_file(dir.path() + "/missing/x.lock").outcome,
            platform::LockOutcome::Unavailable);
}

}  // namespace platform_file_lock_test
