/*
 * Tests alt::seed_trust, which builds an account root's .claude.json from the primary one. Only
 * projects whose hasTrustDialogAccepted is true are carried over, and only that flag. When account
 * root text is given, the flag is merged into it and its other keys survive. Input that cannot be
 * read gives an error naming the file that failed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "alt/init.h"
#include "util/json.h"

namespace alt_seed_trust_test {

using Text = std::optional<std::string>;

// Reparses and dumps compactly so the expected strings need not match the pretty layout; an error
// becomes "error: ..." so a failed call shows its message in the mismatch.
std::string compact(const util::Result<std::string>& r) {
  return r ? util::dump_compact(*util::parse_json(r.value())) : "error: " + r.error();
}

TEST(AltSeedTrust, CarriesOnlyTrustFlags) {
  const std::string primary =
      R"({"oauthAccount":{"e":"a@b"},"projects":{"/p/one":{"hasTrustDialogAccepted":true,"history":["x"]},"/p/two":{"hasTrustDialogAccepted":false},"/p/three":"odd"},"userID":"user-A"})";
  // /p/two is false and /p/three is not an object, so only /p/one survives, stripped of history;
  // the primary's oauthAccount and userID are not copied.
  EXPECT_EQ(compact(alt::seed_trust(primary, std::nullopt)),
            R"({"projects":{"/p/one":{"hasTrustDialogAccepted":true}}})");
  // The account root keeps its own oauthAccount, userID and /p/kept, and /p/one gains the flag
  // beside its exampleFiles.
  EXPECT_EQ(
      compact(alt::seed_trust(
          primary,
          Text(
              R"({"oauthAccount":{"e":"b@c"},"projects":{"/p/kept":{"hasTrustDialogAccepted":true},"/p/one":{"exampleFiles":["x"]}},"userID":"user-B"})"))),
      R"({"oauthAccount":{"e":"b@c"},"projects":{"/p/kept":{"hasTrustDialogAccepted":true},"/p/one":{"exampleFiles":["x"],"hasTrustDialogAccepted":true}},"userID":"user-B"})");
  // Whitespace-only account text counts as absent; a primary that is not an object, or a projects
  // value that is not an object, still gives an empty projects object.
  EXPECT_EQ(compact(alt::seed_trust("{}", Text("   "))), R"({"projects":{}})");
  EXPECT_EQ(compact(alt::seed_trust("[1]", Text(R"({"projects":7})"))), R"({"projects":{}})");
  // Without compact() the result is pretty-printed with a two-space indent.
  const auto pretty = alt::seed_trust("{}", std::nullopt);
  EXPECT_EQ(pretty.value(), "{\n  \"projects\": {}\n}");
}

TEST(AltSeedTrust, RefusesWhatItCannotRead) {
  const auto starts = [](const util::Result<std::string>& r, const std::string& prefix) {
    return !r.ok() && r.error().rfind(prefix, 0) == 0;
  };
  EXPECT_TRUE(starts(alt::seed_trust("not json", std::nullopt),
                     "primary .claude.json is not valid JSON: "));
  EXPECT_TRUE(
      starts(alt::seed_trust("", std::nullopt), "primary .claude.json is not valid JSON: "));
  EXPECT_TRUE(starts(alt::seed_trust("{}", Text("not json")),
                     "account root .claude.json is not valid JSON: "));
  EXPECT_EQ(alt::seed_trust("{}", Text("[]")).error(),
            "account root .claude.json is not a JSON object");
}

}  // namespace alt_seed_trust_test
