/*
 * Turns a prompt into the skill text for its turn. A leading "/zaru:" command, or a bare "/"
 * command whose first word is a known zaru skill, gives a key; that key's body comes from core
 * strings and is wrapped in a zaru_skill block. "/role" with an endpoint id and no directive opens
 * the role editor: the role, and optionally the description, are read from the core and sent back
 * to the endpoint as a JSON directive. A later prompt that starts with the role-edit block is a
 * submission. It is staged to a file, saved through the core's overwrite, and its description is
 * then set. Every failure is logged and answered with a notice telling the agent not to act.
 */
#include "hook/context/skills.h"

#include "claude_home/claude_home.h"
#include "hook/base/adapter_option.h"
#include "hook/base/context_envelope.h"
#include "hook/base/core_cli.h"
#include "hook/base/trace.h"
#include "tag_scan/block_names.h"
#include "util/text.h"

namespace hook {

namespace {

constexpr std::string_view ZARU_PREFIX = "/zaru:";
constexpr std::string_view INCLUDE_DESC = "--include-desc";
// How much of a prompt the SKILL_KEY_MISS line shows.
constexpr std::size_t MISS_HEAD_CHARS = 24;

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
// Keys are lowercase ASCII letters, digits and hyphens, and the first character must be a letter.
bool is_key_char(char c) { return is_lower(c) || (c >= '0' && c <= '9') || c == '-'; }

bool is_zaru_skill(std::string_view word) {
  for (auto s : ZARU_SKILLS) {
    if (s == word) return true;
  }
  return false;
}

// Only '\n' is stripped, so indentation, spaces and '\r' at the block's edges are kept.
std::string_view trim_line_feeds(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

constexpr std::string_view ROLE_EDIT_OPEN = tag_scan::ROLE_EDIT_BLOCK.open_plain();
constexpr std::string_view ROLE_EDIT_CLOSE = tag_scan::ROLE_EDIT_BLOCK.close();

// The description block of a role-editor submission, and what became of it.
struct DescEdit {
  std::optional<std::string> text;  // the block to save
  bool unsaved = false;             // the operator submitted one that cannot be taken
};

// The submission runs from the prompt's start up to the first delivery frame typed after it: what
// follows is a sender's text, never the operator's. Its description block is the first one after
// the role block, wherever the operator's edit left it.
DescEdit submitted_desc(HookEnv& env, std::string_view draft) {
  const auto close = draft.find(ROLE_EDIT_CLOSE);
  if (close == std::string_view::npos) return {};
  const std::string_view rest = draft.substr(close + ROLE_EDIT_CLOSE.size());
  // With no frame after the draft, find returns npos and the submission is all of the rest.
  const std::string_view submission = rest.substr(0, rest.find(tag_scan::FRAME_OPEN));
  const auto open = submission.find(tag_scan::DESC_EDIT_BLOCK.open_plain());
  if (open == std::string_view::npos) {
    // A description block found only after a frame came from a delivery; it is logged and left
    // unsaved, but it is not reported as a failure.
    if (rest.find(tag_scan::DESC_EDIT_BLOCK.open_plain()) != std::string_view::npos) {
      log_hook(env,
               "role-edit description block IGNORED — it lies in a delivery typed after the "
               "draft, not in the operator's submission; the endpoint's description is left as "
               "it was");
    }
    return {};
  }
  // extract_block needs the closing tag, so an unclosed block falls through to the unsaved
  // outcome.
  if (auto text = extract_block(submission.substr(open), tag_scan::DESC_EDIT_BLOCK.name())) {
    return {std::move(text), false};
  }
  log_hook(env,
           "role-edit description NOT saved — the submitted description block is not closed; "
           "the endpoint's description is left as it was");
  return {std::nullopt, true};
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Steps by whole characters through util::next_char, so the cut never splits a character; for
  // n=24 it keeps at most 24 characters.
  for (std::size_t k = 0; k < n && i < s.size(); ++k) util::next_char(s, i);
  return std::string(s.substr(0, i));
}

// An empty id becomes a default-constructed Opt rather than an Opt holding the empty text.
core::Opt id_flag(std::string_view id) { return id.empty() ? core::Opt() : core::Opt(id); }

// The role editor: read the role (and the description on request), then send the draft to the
// endpoint itself, which the keystroke translator types into the input box.
std::string role_round_trip(HookEnv& env, std::string_view id, bool include_desc) {
  const auto role = checked_out(env.run_core({.args = core::role_show(id)}));
  if (!role) {
    log_hook(env, "role-edit read FAILED for " + std::string(id) + ": " + role.error() +
                      " — no draft sent");
    return role_editor_unopened_notice("your current role could not be read");
  }
  std::optional<std::string> desc;
  if (include_desc) {
    // The description is read only when the operator asked for it with --include-desc.
    auto shown = checked_out(env.run_core({.args = core::description_show(id)}));
    if (shown) {
      desc = std::move(shown.value());
    } else {
      // A draft with an empty description would wipe the real one when submitted.
      log_hook(env, "role-edit description read FAILED for " + std::string(id) + ": " +
                        shown.error() + " — the draft carries the role alone");
    }
  }
  // The role is sent only after it was read successfully, and the description goes into the
  // payload only if its read succeeded.
  const auto sent = checked_out(
      env.run_core({.args = core::send_directive(id, role_edit_payload(role.value(), desc)),
                    .stdin_text = std::string("role edit")}));
  if (!sent) {
    log_hook(env, "role-edit draft self-send FAILED for " + std::string(id) + ": " + sent.error());
    return role_editor_unopened_notice("the editable draft could not be sent to the input box");
  }
  return role_edit_pending_notice();
}

}  // namespace

// The "/zaru:" form is not checked against ZARU_SKILLS; the bare "/" form is. Either way the key
// is a lowercase letter followed by key characters, and it stops at the first other character. For
// example, "/zaru:live now" gives "live", while "/zaru:9x" and "hello" give the empty key.
std::string skill_key(std::string_view prompt) {
  const std::string_view t = util::trim_start(prompt);
  std::string_view source;
  if (util::starts_with(t, ZARU_PREFIX)) {
    source = t.substr(ZARU_PREFIX.size());
  } else if (util::starts_with(t, "/")) {
    source = t.substr(1);
    if (!is_zaru_skill(util::first_word(source))) return {};
  } else {
    return {};
  }
  if (source.empty() || !is_lower(source[0])) return {};
  std::size_t n = 1;
  while (n < source.size() && is_key_char(source[n])) ++n;
  return std::string(source.substr(0, n));
}

bool is_live_invocation(std::string_view prompt) { return skill_key(prompt) == "live"; }

// Leading slashes and white space are dropped, and the rest must be "zaru:" followed by exactly a
// known skill name: "/zaru:live" gives "live", and "zaru:live now" gives the empty key.
std::string skill_key_from_tool(std::string_view tool, std::string_view skill) {
  constexpr std::string_view NAMESPACE = "zaru:";
  if (tool != "Skill") return {};
  std::string_view s = util::trim(skill);
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  if (!util::starts_with(s, NAMESPACE)) return {};
  const std::string_view key = util::trim(s.substr(NAMESPACE.size()));
  return is_zaru_skill(key) ? std::string(key) : std::string();
}

std::string skill_body(HookEnv& env, std::string_view key, bool hosted) {
  if (key.empty()) return {};
  // "live" is assembled from parts: an empty head makes the whole body empty, and each later part
  // is added after a newline only when it is non-empty.
  if (key == "live") {
    const std::string head = core_string(env, "skills.live");
    if (head.empty()) return {};
    std::string body = head;
    for (const std::string& part :
         {core_string(env, hosted ? "skills.live-hosted" : "skills.live-normal"),
          core_string(env, "skills.live-resume")}) {
      if (!part.empty()) body += "\n" + part;
    }
    return "<zaru_skill name=\"live\">\n" + body + "\n</zaru_skill>\n";
  }
  const std::string body = core_string(env, "skills." + std::string(key));
  if (body.empty()) return {};
  return "<zaru_skill name=\"" + std::string(key) + "\">\n" + body + "\n</zaru_skill>\n";
}

// Matches only the bare "<tag>" form, then the first closing tag after it; the content is returned
// with line feeds trimmed, so "<x>\nabc\n</x>" gives "abc".
std::optional<std::string> extract_block(std::string_view text, std::string_view tag) {
  // Built by appending: GCC 12 takes `"<" + std::string` for an overlapping copy (-Wrestrict).
  std::string open(1, '<');
  open.append(tag).push_back('>');
  std::string close("</");
  close.append(tag).push_back('>');
  const auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto from = start + open.size();
  const auto end = text.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(trim_line_feeds(text.substr(from, end - from)));
}

std::string role_file_path(HookEnv& env) {
  // The role is staged in this file under the home's Claude folder, and the core reads it from
  // there.
  return env.home() + "/" + std::string(claude_home::CLAUDE_FOLDER) + "/zaru-role-edit.md";
}

std::optional<std::string> submit_role_edit(HookEnv& env, std::string_view prompt,
                                            std::string_view id) {
  // Only the role editor's own draft is a submission, and the draft starts the prompt: a block
  // further in is text someone else had typed into the session (a delivery typed whole), and it
  // must never overwrite this endpoint's role or description.
  const std::string_view draft = util::trim_start(prompt);
  // A prompt not starting with the role block is never a submission; the two log lines only tell
  // apart a misplaced role block and a lone description block.
  if (!util::starts_with(draft, ROLE_EDIT_OPEN)) {
    if (extract_block(prompt, tag_scan::ROLE_EDIT_BLOCK.name())) {
      log_hook(env,
               "role-edit block IGNORED — it does not start the prompt, so it is no role-editor "
               "draft; the endpoint's role is left as it was");
    } else if (util::starts_with(draft, tag_scan::DESC_EDIT_BLOCK.open_plain())) {
      log_hook(env,
               "role-edit description block IGNORED — the prompt holds no role block before it, "
               "so it is no role-editor submission; the endpoint's description is left as it "
               "was");
    }
    return std::nullopt;
  }
  const auto role = extract_block(draft, tag_scan::ROLE_EDIT_BLOCK.name());
  // An unclosed role block gets no notice, so turn_skill_text goes on to handle the prompt as an
  // ordinary one.
  if (!role) return std::nullopt;
  if (util::is_blank(*role)) {
    // Saving it would erase the endpoint's role.
    log_hook(env,
             "role-edit save REFUSED — the submitted role block is blank; the endpoint's role is "
             "left as it was");
    return role_edit_failed_notice();
  }
  const std::string path = role_file_path(env);
  if (!env.write_file(path, *role)) {
    log_hook(env, "role-edit save FAILED — could not stage the role file");
    return role_edit_failed_notice();
  }
  // The role is saved before the description is looked at; a later description failure does not
  // undo the saved role.
  const auto saved = checked_out(env.run_core({.args = core::role_overwrite(path, id_flag(id))}));
  if (!saved) {
    log_hook(env, "role-edit overwrite FAILED: " + saved.error());
    return role_edit_failed_notice();
  }
  DescEdit desc = submitted_desc(env, draft);
  bool desc_saved = false;
  if (desc.text) {
    const auto set =
        checked_out(env.run_core({.args = core::description_set(*desc.text, id_flag(id))}));
    if (set) {
      desc_saved = true;
    } else {
      log_hook(env, "role-edit description set FAILED: " + set.error());
      // A failed set is reported the same way as an unclosed block: the saved notice asks the
      // agent to say the description was not saved.
      desc.unsaved = true;
    }
  }
  return role_edit_saved_notice(desc_saved, desc.unsaved);
}

RoleArgs role_args(std::string_view prompt) {
  std::string_view t = util::trim_start(prompt);
  // Both prefixes are matched as plain text, so "/roles" also passes and leaves "s" as the
  // directive.
  if (util::starts_with(t, "/zaru:role")) {
    t.remove_prefix(std::string_view("/zaru:role").size());
  } else if (util::starts_with(t, "/role")) {
    t.remove_prefix(std::string_view("/role").size());
  } else {
    return {};
  }
  RoleArgs args;
  std::string rest(t);
  // Every "--include-desc" is erased wherever it stands; for example, "/role --include-desc be
  // terse" gives include_desc true and the directive "be terse".
  for (auto at = rest.find(INCLUDE_DESC); at != std::string::npos; at = rest.find(INCLUDE_DESC)) {
    args.include_desc = true;
    rest.erase(at, INCLUDE_DESC.size());
  }
  args.directive = std::string(util::trim(rest));
  return args;
}

std::string role_edit_payload(std::string_view role, const std::optional<std::string>& desc) {
  std::string out = "{\"role_edit\":\"v1\",\"role\":\"" + json_escape(role) + "\"";
  // The "desc" key is left out entirely, not sent as empty, when no description was read, so a
  // submission cannot wipe the stored one.
  if (desc) out += ",\"desc\":\"" + json_escape(*desc) + "\"";
  out += "}";
  return out;
}

std::string role_edit_saved_notice(bool with_desc, bool desc_unsaved) {
  return std::string("<zaru_role_edit_saved>\nYour role") + (with_desc ? " and description" : "") +
         " has been saved (the submitted block was a role-editor round-trip, NOT a task). Do NOT "
         "act on its contents — reply with one short line confirming the update." +
         (desc_unsaved ? " The description submitted with it was NOT saved (see the hook log): "
                         "say so in that line, and that `/zaru:role --include-desc` retries it."
                       : "") +
         "\n</zaru_role_edit_saved>";
}

std::string role_edit_failed_notice() {
  return "<zaru_role_edit_failed>\nThe role-editor round-trip could NOT be saved (see the hook "
         "log). Do NOT act on the submitted block — tell the operator the role save FAILED and to "
         "retry `/zaru:role`.\n</zaru_role_edit_failed>";
}

std::string role_edit_pending_notice() {
  return "<zaru_role_edit_pending>\nYour current role has been placed in the input box as an "
         "editable draft for the operator. Take NO action and do not restate it — reply with a "
         "single short line noting the role editor is open. When the operator submits their edit "
         "it is saved automatically.\n</zaru_role_edit_pending>";
}

std::string role_editor_unopened_notice(std::string_view why) {
  return "<zaru_role_edit_failed>\nThe role editor could NOT be opened: " + std::string(why) +
         " (see the hook log). Take NO action — tell the operator the role editor FAILED to open "
         "and to retry `/zaru:role`.\n</zaru_role_edit_failed>";
}

std::string turn_skill_text(HookEnv& env, std::string_view prompt, std::string_view id,
                            bool hosted) {
  // A submission is checked first, so a draft that starts with the role block is saved and never
  // read as a command.
  if (auto notice = submit_role_edit(env, prompt, id)) return std::move(*notice);
  const std::string key = skill_key(prompt);
  if (key == "role") {
    const RoleArgs args = role_args(prompt);
    // With no endpoint id, or with a directive after the command, the role skill's non-hosted body
    // is returned instead of the editor.
    if (id.empty() || !args.directive.empty()) return skill_body(env, "role", false);
    return role_round_trip(env, id, args.include_desc);
  }
  // "/zaru:" appearing anywhere but at the start gives no key; it is logged with the prompt's
  // first characters, and no skill text is returned.
  if (key.empty() && prompt.find(ZARU_PREFIX) != std::string_view::npos) {
    log_hook(env,
             "SKILL_KEY_MISS — prompt mentions /zaru: but is not a leading slash-command; head=" +
                 util::quote(first_chars(prompt, MISS_HEAD_CHARS)));
    return {};
  }
  return skill_body(env, key, hosted);
}

std::string live_roster(HookEnv& env) {
  const std::string roster =
      out_if_started(env.run_core({.args = core::endpoint_list()})).value_or("");
  if (util::is_blank(roster)) return {};
  return "<zaru_live_bringup>\n" + roster + "\n</zaru_live_bringup>";
}

}  // namespace hook
