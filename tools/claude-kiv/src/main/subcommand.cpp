#include "main/subcommand.h"

#include <array>
#include <utility>

#include "util/text.h"

namespace entry {

namespace {

using Kind = Subcommand::Kind;

constexpr std::array<std::pair<std::string_view, Kind>, 14> WORDS = {{
    {"alt", Kind::Alt},
    {"digest", Kind::Digest},
    {"echo-commune", Kind::EchoCommune},
    {"history", Kind::History},
    {"psyche", Kind::Psyche},
    {"post-update", Kind::PostUpdate},
    {"translate", Kind::Translate},
    {"hook", Kind::Hook},
    {"launch", Kind::Launch},
    {"version", Kind::Version},
    {"--version", Kind::Version},
    {"-V", Kind::Version},
    {"-h", Kind::Help},
    {"--help", Kind::Help},
}};

constexpr std::array<std::string_view, 12> NAMES = {
    "Alt",       "Digest", "EchoCommune", "History", "Psyche", "PostUpdate",
    "Translate", "Hook",   "Launch",      "Version", "Help",   "Unknown"};

}  // namespace

Subcommand classify_subcommand(const std::optional<std::string>& first) {
  if (!first) return {Kind::Help, {}};
  for (const auto& [word, kind] : WORDS) {
    if (*first == word) return {kind, {}};
  }
  return {Kind::Unknown, *first};
}

std::string debug_name(const Subcommand& s) {
  std::string name(NAMES[static_cast<std::size_t>(s.kind)]);
  if (s.kind == Kind::Unknown) name += "(" + util::quote(s.text) + ")";
  return name;
}

bool is_valid_version(std::string_view v) {
  if (util::is_blank(v)) return false;
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const auto dot = v.find('.', start);
    const std::string_view part =
        v.substr(start, dot == std::string_view::npos ? v.npos : dot - start);
    if (part.empty() || !util::parse_u64(part)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

}  // namespace entry
