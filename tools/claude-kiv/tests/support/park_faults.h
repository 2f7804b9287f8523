// The park's fault-injection library (tests/fault/park_faults.cpp), preloaded into claude-kiv.
// It exists only for a Linux build whose program is linked dynamically (the sanitizer and Debug
// builds): a static program ignores LD_PRELOAD.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace testing_support {

// The environment that preloads the library with these faults (comma-separated words of
// park_faults.cpp); absent where the library cannot be preloaded.
inline std::optional<std::vector<std::pair<std::string, std::string>>> park_faults_env(
    const std::string& faults) {
#ifdef PARK_FAULTS_LIB
  // AddressSanitizer wants its runtime first among the loaded libraries; the preloaded one,
  // itself built without it, comes before.
  std::string asan = platform::get_env("ASAN_OPTIONS").value_or("");
  asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
  return std::vector<std::pair<std::string, std::string>>{
      {"LD_PRELOAD", PARK_FAULTS_LIB}, {"PARK_FAULTS", faults}, {"ASAN_OPTIONS", asan}};
#else
  (void)faults;
  return std::nullopt;
#endif
}

}  // namespace testing_support
