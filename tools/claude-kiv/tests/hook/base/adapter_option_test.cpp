/*
 * Tests how the hook picks the adapter option under which it asks the kiv core for adapter
 * strings. A candidate is read from the core's endpoint-info JSON. Resolution takes a cached
 * value, then the ZARU_ADAPTER_OPTION variable, then the core, and stores the result in the env's
 * option cache. core_string then asks for a key under whichever option resolved.
 */
#include "hook/base/adapter_option.h"

#include <gtest/gtest.h>

#include "support/recording_env.h"

namespace hook_base_adapter_option_test {

using testing_support::RecordingEnv;

// The endpoint-info argument vector, used both to script the recording env's answers and to check
// which core runs took place.
const hook::Args INFO = {"api", "endpoint-info"};

// After trimming blanks, the only accepted values are "claude-kiv" itself or "claude-kiv:"
// followed by a non-empty suffix with no further colon. Other adapter names, non-string values,
// non-object JSON and non-JSON text give no candidate.
TEST(AdapterOption, CandidateFromEndpointInfo) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {R"({"adapter":"claude-kiv"})", "claude-kiv"},
      {R"({"adapter":" claude-kiv:ccs "})", "claude-kiv:ccs"},
      {R"({"adapter":"claude-kiv:alt","id":"tavo"})", "claude-kiv:alt"},
      {R"({"adapter":"claude-kiv:"})", std::nullopt},
      {R"({"adapter":"claude-kiv:alt:"})", std::nullopt},
      {R"({"adapter":" claude-kiv:alt: "})", std::nullopt},
      {R"({"adapter":"claude-kiv-extended"})", std::nullopt},
      {R"({"adapter":"some-other-harness:alt"})", std::nullopt},
      {R"({"adapter":7})", std::nullopt},
      {R"({"id":"tavo"})", std::nullopt},
      {R"(["claude-kiv"])", std::nullopt},
      {"ERROR: daemon unreachable", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [answer, want] : rows) EXPECT_EQ(hook::option_candidate(answer), want) << answer;
}

TEST(AdapterOption, ResolutionOrder) {
  struct Row {
    std::string name;
    std::optional<std::string> cached, var, info, probe;
    std::string want;
    std::vector<hook::Args> runs;
  };
  const hook::Args probe = {"adapter", "get-string", "claude-kiv:ccs", "hook_cmd"};
  // A blank variable falls through to the core. A candidate whose hook_cmd probe answers blank
  // falls back to plain "claude-kiv", and so do a foreign adapter and no core answer at all. The
  // cached and variable rows make no core runs.
  const std::vector<Row> rows = {
      {"cached", "claude-kiv:x", "claude-kiv:y", std::nullopt, std::nullopt, "claude-kiv:x", {}},
      {"variable",
       std::nullopt,
       "  claude-kiv:alt \t",
       std::nullopt,
       std::nullopt,
       "claude-kiv:alt",
       {}},
      {"core",
       std::nullopt,
       "  ",
       R"({"adapter":"claude-kiv:ccs"})",
       "kiv-hook\n",
       "claude-kiv:ccs",
       {INFO, probe}},
      {"blank probe",
       std::nullopt,
       std::nullopt,
       R"({"adapter":"claude-kiv:ccs"})",
       " \n",
       "claude-kiv",
       {INFO, probe}},
      {"foreign",
       std::nullopt,
       std::nullopt,
       R"({"adapter":"claude-kiv-extended"})",
       std::nullopt,
       "claude-kiv",
       {INFO}},
      {"no core", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "claude-kiv", {INFO}},
  };
  for (const auto& r : rows) {
    RecordingEnv env;
    env.option_cache = r.cached;
    if (r.var) env.vars["ZARU_ADAPTER_OPTION"] = *r.var;
    if (r.info) env.answers.push_back({INFO, *r.info});
    if (r.probe) env.answers.push_back({probe, *r.probe});
    EXPECT_EQ(hook::adapter_option(env), r.want) << r.name;
    EXPECT_EQ(env.core_argvs(), r.runs) << r.name;
    // A cached value is left as it was; otherwise the resolved option is written to the cache.
    EXPECT_EQ(env.option_cache, r.cached ? r.cached : r.want) << r.name;
  }
}

// The option comes from the variable, the key is asked under it, and the reply is returned
// untrimmed. A key with no scripted answer yields an empty string.
TEST(AdapterOption, CoreStringAsksUnderTheOption) {
  RecordingEnv env;
  env.vars["ZARU_ADAPTER_OPTION"] = "claude-kiv:ccs";
  env.answers.push_back({{"adapter", "get-string", "claude-kiv:ccs", "session_color"}, " teal\n"});
  EXPECT_EQ(hook::core_string(env, "session_color"), " teal\n");
  EXPECT_EQ(hook::core_string(env, "briefs.identity"), "");
}

}  // namespace hook_base_adapter_option_test
