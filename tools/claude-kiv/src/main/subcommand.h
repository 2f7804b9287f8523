// The first command-line word, classified. The classifier knows no hook event names: the entry
// tells a stale dispatch from a typo.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace entry {

inline constexpr std::string_view ADAPTER_VERSION = "0.41.3";

struct Subcommand {
  enum class Kind {
    Alt,
    Digest,
    EchoCommune,
    History,
    Psyche,
    PostUpdate,
    Translate,
    Hook,
    Launch,
    Version,
    Help,
    Unknown
  };
  Kind kind = Kind::Help;
  std::string text;  // the word, for Unknown only

  bool operator==(const Subcommand& other) const {
    return kind == other.kind && (kind != Kind::Unknown || text == other.text);
  }
};

Subcommand classify_subcommand(const std::optional<std::string>& first);
// The variant's name ("Unknown(word)" for an unrecognised word), for diagnostics and tests.
std::string debug_name(const Subcommand& s);
// Version shape: three non-empty components of ASCII digits.
bool is_valid_version(std::string_view v);

}  // namespace entry
