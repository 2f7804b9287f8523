/*
 * Checks the launch arguments and builds the Claude Code command line from them. Args::parse reads
 * the five valued flags through util::parse_valued_flags and vets the id with endpoint_id_problem.
 * claude_argv then builds the display name and the remote-control name; the latter cuts the
 * project folder name down with rc_project_token. project_key separately normalises a folder path
 * for the trust store.
 */
#include "launch/args.h"

#include <array>
#include <cctype>

#include "util/flags.h"
#include "util/text.h"

namespace launch {

namespace {

bool is_token_char(char c) {
  // The cast keeps bytes above 0x7F from reaching isalnum as negative values; such bytes never
  // count as token characters.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

}  // namespace

std::optional<std::string> endpoint_id_problem(std::string_view id) {
  std::string why;
  // The tests run in order and the first failure names the reason, so "-a b" is reported as
  // beginning with '-', not as holding white space.
  if (id.empty()) {
    why = "it is empty";
  } else if (id.front() == '-') {
    // Claude Code would read "-n -x" as two options.
    why = "it begins with '-', which reads as an option";
  } else if (!util::is_valid_utf8(id)) {
    why = "it is not valid UTF-8";
  } else if (util::contains_control(id) || util::contains_hidden(id)) {
    why = "it holds a control character";
  } else if (util::contains_space(id)) {
    why = "it holds white space";
  } else {
    return std::nullopt;
  }
  return "--id " + util::quote(id) + " cannot be an endpoint id: " + why;
}

util::Result<Args> Args::parse(const std::vector<std::string>& args) {
  static constexpr std::array<std::string_view, 5> FLAGS = {"--id", "--cli", "--resume", "--node",
                                                            "--account"};
  // v[i] answers FLAGS[i], so v[0] is --id and v[4] is --account; v[0] is dereferenced unchecked
  // as the required flag.
  const auto parsed = util::parse_valued_flags(args, FLAGS, 1);
  if (!parsed) return util::Error{parsed.error()};
  const auto& v = parsed.value();
  if (auto problem = endpoint_id_problem(*v[0])) return util::Error{std::move(*problem)};
  Args out;
  out.id = *v[0];
  if (v[1]) out.cli = *v[1];
  out.resume = v[2];
  out.node = util::trimmed_unless_blank(v[3]);
  // The literal placeholder "{node}" is treated as no node, so the names carry no node part.
  if (out.node == "{node}") out.node.reset();
  out.account = util::trimmed_unless_blank(v[4]);
  // A blank name is no account; taking it for none would run on the primary root.
  if (v[4] && !out.account) {
    return util::Error{"--account " + util::quote(*v[4]) +
                       " cannot be an account name: it is blank"};
  }
  return out;
}

std::string display_name(std::string_view id, const std::optional<std::string>& node,
                         const std::optional<std::string>& project) {
  std::string out(id);
  if (!node) return out;
  // id "a", node "n", project "p" gives "a @ n (p/)"; without a node the project is dropped too.
  out += " @ " + *node;
  if (project) out += " (" + *project + "/)";
  return out;
}

std::string remote_control_name(std::string_view id, const std::optional<std::string>& node,
                                const std::optional<std::string>& project) {
  std::string out(id);
  if (!node) return out;
  // id "a", node "n", project "my proj" gives "a--n--my_proj"; a project with no token gives
  // "a--n".
  out += "--" + *node;
  const auto token = project ? rc_project_token(*project) : std::nullopt;
  if (token) out += "--" + *token;
  return out;
}

std::optional<std::string> rc_project_token(std::string_view project) {
  std::string out;
  bool replaced = false;
  // "my project.v2" becomes "my_project_v2"; '_' is itself a token character, so "a__b" keeps both
  // underscores.
  for (const char c : project) {
    if (is_token_char(c)) {
      out += c;
      replaced = false;
    } else if (!replaced) {
      // Every byte of a non-ASCII character lands here, so the whole character is one run.
      out += '_';
      replaced = true;
    }
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return std::nullopt;
  // Only the ends are trimmed: "..x.." becomes "_x_" then "x", while "..." becomes "_", which has
  // no non-'_' character and gives no token.
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

std::vector<std::string> claude_argv(const Args& args, const std::optional<std::string>& node,
                                     const std::optional<std::string>& project) {
  std::vector<std::string> out;
  // The resume pair, when given, comes before every other argument.
  if (args.resume) out.insert(out.end(), {"-r", *args.resume});
  out.insert(out.end(),
             {"-n", display_name(args.id, node, project), "--remote-control",
              remote_control_name(args.id, node, project), "--dangerously-skip-permissions"});
  return out;
}

std::string project_key(std::string_view path) {
  // "C:\\work\\" becomes "C:/work"; a path of slashes only, such as "/", is kept as it is.
  std::string key = util::to_valid_utf8(path);
  for (auto& c : key) {
    if (c == '\\') c = '/';
  }
  const auto last = key.find_last_not_of('/');
  if (last == std::string::npos) return key;
  key.resize(last + 1);
  return key;
}

}  // namespace launch
