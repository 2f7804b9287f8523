/*
 * Checks the three steps that turn a session-limit banner into a wake time. The first reads the
 * 12-hour reset clock out of the text as minutes after local midnight. The second parses a numeric
 * UTC offset into seconds, and the third combines both with the current time into a Unix deadline
 * one minute after the reset. Each step returns none rather than guessing when its input is out of
 * range.
 */
#include "interrupt_watch/deadline.h"

#include <gtest/gtest.h>

#include <string>

namespace interrupt_watch_deadline_test {

using interrupt_watch::limit_deadline;
using interrupt_watch::parse_utc_offset;
using interrupt_watch::reset_wall_minutes;

TEST(Deadline, ResetClockOfABanner) {
  const struct {
    std::string banner;
    std::optional<std::uint32_t> minutes;
  } rows[] = {
      {"You've hit your session limit \xC2\xB7 resets 7:50pm (America/Los_Angeles)", 1190},
      {"You've hit your session limit \xC2\xB7 resets 4:20am (Europe/Berlin)", 260},
      {"resets 11am (X)", 660},
      {"resets 12:05am (X)", 5},
      {"resets 12:30pm (X)", 750},
      {"limit \xC2\xB7 resets 7:50PM", 1190},
      {"resets   7:50pm(America/Los_Angeles)", 1190},
      {"resets 7:50pm then resets 9:15pm", 1190},
      {"You've hit your session limit", std::nullopt},
      {"resets soon (X)", std::nullopt},
      {"resets 19:50 (X)", std::nullopt},
      {"resets 13pm (X)", std::nullopt},
      {"resets 7:75pm (X)", std::nullopt},
      {"resets 0am", std::nullopt},
      {"resets -7pm", std::nullopt},
      {"resets :30pm", std::nullopt},
      {"resets pm", std::nullopt},
  };
  // Worked: 7:50pm is 19*60+50 = 1190, 4:20am is 260, 12:05am is 5 and 12:30pm is 750. The first
  // "resets" clock is used, and case and the spacing around the clock do not matter. 24-hour
  // times, hour 13, minute 75, hour 0 and a missing hour are refused.
  for (const auto& row : rows) EXPECT_EQ(reset_wall_minutes(row.banner), row.minutes) << row.banner;
}

TEST(Deadline, UtcOffsets) {
  const struct {
    std::string text;
    std::optional<std::int64_t> secs;
  } rows[] = {
      {"-0700", -25200},        {"+05:30", 19800},       {"+14:00", 50400},
      {"+0530 IST", 19800},     {"0700", std::nullopt},  {"+15:00", std::nullopt},
      {"+05:60", std::nullopt}, {"+5:30", std::nullopt}, {" +05:30", std::nullopt},
      {"", std::nullopt},       {"+", std::nullopt},     {"-14:59", -53940},
  };
  // The offset needs a sign and two-digit hours, with or without a colon, and may be followed by
  // other text. Hours go up to 14 and minutes up to 59, so -14:59 is -(14*3600+59*60) = -53940.
  for (const auto& row : rows) EXPECT_EQ(parse_utc_offset(row.text), row.secs) << row.text;
}

TEST(Deadline, ResetPlusOneMinuteWithinTheCeiling) {
  const std::int64_t pdt = -25200;
  const struct {
    const char* what;
    std::uint32_t minutes;
    std::int64_t now;
    std::int64_t offset;
    std::optional<std::int64_t> deadline;
  } rows[] = {
      {"reset 19:50, now 18:10 local", 1190, 1785287400, pdt, 1785293460},
      {"reset 04:20, now 23:55 local: tomorrow", 260, 1785308100, pdt, 1785324060},
      {"now 20:10, after the reset", 1190, 1785294600, pdt, std::nullopt},
      {"now 10:00, 9 h 50 min ahead", 1190, 1785258000, pdt, std::nullopt},
      {"exactly the ceiling ahead", 1190, 1785293460 - 19800, pdt, 1785293460},
      {"one second past the ceiling", 1190, 1785293460 - 19801, pdt, std::nullopt},
      {"reset plus the minute is now", 1190, 1785293460, pdt, std::nullopt},
      {"absurd clock", 0, INT64_MAX, 0, std::nullopt},
      {"absurd offset", 0, 0, INT64_MIN, std::nullopt},
  };
  for (const auto& row : rows) {
    // The next occurrence of reset plus one minute is taken, even if it falls tomorrow, and
    // accepted only if it lies at most 19800 s ahead. From 18:10 to 19:51 is 6060 s and from 23:55
    // to 04:21 is 15960 s, both accepted, while from 20:10 the next 19:51 is nearly a day off. A
    // deadline equal to now, or inputs that overflow, give none.
    EXPECT_EQ(limit_deadline(row.minutes, row.now, row.offset), row.deadline) << row.what;
  }
}

}  // namespace interrupt_watch_deadline_test
