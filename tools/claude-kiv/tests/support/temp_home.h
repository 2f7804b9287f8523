// Temporary folders for tests: a folder removed afterwards, and a fixture whose HOME and
// USERPROFILE point at a fresh home inside one.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/scoped_env.h"

namespace testing_support {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "claude-kiv-test-")
      : path_(platform::make_temp_dir(prefix).value_or("")) {}
  ~TempDir() {
    if (!path_.empty()) platform::remove_tree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class TempHomeTest : public ::testing::Test {
 protected:
  TempHomeTest() : root_(tmp_.path()), home_(root_ + "/home") {
    platform::create_dirs(home_);
    env_.set("HOME", home_);
    env_.set("USERPROFILE", home_);
    // A loaded machine may take a stand-in core past the hook's 10 s deadline.
    env_.set("CLAUDE_KIV_CORE_DEADLINE_S", "600");
  }

  TempDir tmp_;
  ScopedEnv env_;
  std::string root_;
  std::string home_;
};

}  // namespace testing_support
