#include "alt/init.h"

#include "accounts/accounts.h"
#include "accounts/trust_store.h"
#include "platform/junction.h"
#include "platform/platform.h"
#include "util/json.h"
#include "util/text.h"

namespace alt {

namespace {

const std::string DASH = "\xe2\x80\x94";

std::string in(std::string_view dir, std::string_view name) {
  return platform::join_path(dir, name);
}

void print(const std::string& text) { platform::write_stdout(text); }

void report(bool made, const std::string& text) {
  print((made ? "made  " : "have  ") + text + "\n");
}

// Makes the folder when it is missing and reports which it was.
util::Result<bool> ensure_folder(const std::string& path, const std::string& text) {
  const bool existed = platform::is_dir(path);
  if (!existed) {
    if (auto error = platform::create_dirs(path).error()) {
      return util::Error{"cannot create " + path + ": " + *error};
    }
  }
  report(!existed, text);
  return true;
}

util::Result<bool> junction(const std::string& link, const std::string& target) {
  if (auto error = platform::make_junction(link, target).error()) {
    return util::Error{"cannot make the junction " + link + " -> " + target + ": " + *error};
  }
  return true;
}

util::Result<bool> copy_settings(const std::string& primary, const std::string& root) {
  const std::string source = in(primary, "settings.json");
  const std::string copy = in(root, "settings.json");
  if (platform::exists(copy)) {
    report(false, "settings.json (copy " + DASH + " edits do not propagate)");
    return true;
  }
  if (!platform::is_file(source)) {
    print("skip  primary root has no settings.json\n");
    return true;
  }
  if (auto error = platform::copy_file_new(source, copy).error()) {
    return util::Error{"cannot copy settings.json: " + *error};
  }
  report(true, "settings.json (COPY of the primary root's " + DASH + " edits do not propagate)");
  return true;
}

util::Result<bool> copy_trust(const std::string& primary_store, const std::string& root,
                              const std::string& name) {
  // Read through a link, another root's store would pass for the account's own and its
  // identity would be written into the account.
  if (platform::is_junction(in(root, accounts::TRUST_STORE_NAME))) {
    print("warn  accounts/" + name + "/.claude.json is a link, not the account's own file " + DASH +
          " left as is. Move it aside and re-run init to seed trust into a real file.\n");
    return true;
  }
  const auto primary = accounts::read_store(primary_store);
  if (!primary) return util::Error{primary.error()};
  // Claude Code never ran on the primary account: no project of it is trusted, and the account's
  // own store is made by Claude Code at its first start.
  if (!primary.value()) {
    print("skip  primary store " + primary_store + " does not exist " + DASH +
          " no project trust to carry over\n");
    return true;
  }
  const auto written = accounts::rewrite_store(
      in(root, accounts::TRUST_STORE_NAME), {".zaru-tmp", "install"},
      [&](const std::optional<std::string>& current) -> util::Result<std::optional<std::string>> {
        auto text = seed_trust(*primary.value(), current);
        if (!text) return util::Error{text.error()};
        return std::optional<std::string>(std::move(text.value()));
      });
  if (!written) return util::Error{written.error()};
  report(true, "trust seeded into .claude.json (real file " + DASH + " never a link)");
  return true;
}

}  // namespace

util::Result<std::string> seed_trust(std::string_view primary,
                                     const std::optional<std::string>& target) {
  std::string error;
  const auto source = util::parse_json_explained(primary, error);
  if (!source) return util::Error{"primary .claude.json is not valid JSON: " + error};
  util::Json store = util::Json::object();
  const std::string_view own = target ? util::trim(*target) : std::string_view();
  if (!own.empty()) {
    auto parsed = util::parse_json_explained(own, error);
    if (!parsed) return util::Error{"account root .claude.json is not valid JSON: " + error};
    store = std::move(*parsed);
  }
  if (!store.is_object()) return util::Error{"account root .claude.json is not a JSON object"};
  util::Json& projects = store["projects"];
  if (!projects.is_object()) projects = util::Json::object();
  if (source->is_object() && source->contains("projects") && (*source)["projects"].is_object()) {
    for (const auto& [key, entry] : (*source)["projects"].items()) {
      if (!entry.is_object() || entry.value("hasTrustDialogAccepted", util::Json()) != true) {
        continue;
      }
      util::Json& mine = projects[key];
      if (!mine.is_object()) mine = util::Json::object();
      mine["hasTrustDialogAccepted"] = true;
    }
  }
  return util::dump_pretty(store);
}

namespace {

// What init could not make: each piece that failed is reported in its place, once, and init
// goes on with the others, so one piece in the way (a system without junctions, say) hides
// nothing.
class Failures {
 public:
  // False when the piece failed; its line is written and the piece kept for the summary.
  bool check(const util::Result<bool>& made, const std::string& piece) {
    if (made) return true;
    print("FAIL  " + piece + " " + DASH + " " + made.error() + "\n");
    pieces_.push_back(piece);
    return false;
  }
  bool any() const { return !pieces_.empty(); }
  const std::vector<std::string>& pieces() const { return pieces_; }

 private:
  std::vector<std::string> pieces_;
};

// The last line of an init that could not make everything: which pieces, and whether launch
// takes the account meanwhile (it refuses one without its root or any of its session folders).
std::string incomplete_text(const Failures& failures, const std::string& root,
                            const std::string& name) {
  std::string out =
      "INCOMPLETE: " + std::to_string(failures.pieces().size()) +
      " piece(s) could not be made (FAIL above): " + util::join(failures.pieces(), "; ") +
      ". Remove the cause and run `claude-kiv alt init " + name + "` again.";
  if (!platform::is_dir(root)) {
    return out + " Until then launch refuses this account: it has no root.\n";
  }
  const auto missing = accounts::missing_session_folders(root);
  if (!missing.empty()) {
    return out + " Until then launch refuses this account: it lacks its session folders (" +
           util::join(missing, ", ") + ").\n";
  }
  return out + " Launch takes this account meanwhile: its session folders are all there.\n";
}

}  // namespace

util::Result<bool> init(std::string_view name) {
  if (auto error = accounts::validate_account(name)) return util::Error{*error};
  const auto home = accounts::home_dir();
  if (!home) return util::Error{"neither $HOME nor %USERPROFILE% is set"};
  const std::string n(name);
  const std::string root = accounts::account_root_in(*home, n);
  const std::string shared = accounts::shared_root(*home);
  const auto config_dir = platform::get_env(std::string(accounts::CONFIG_DIR_VAR));
  const std::string primary = accounts::primary_root(*home, config_dir);
  print("account root : " + root + "\nshared tree  : " + shared + "\nprimary root : " + primary +
        "\n");
  Failures failures;

  for (const auto d : SHARED_TREE_DIRS) {
    const std::string piece = "shared/" + std::string(d);
    failures.check(ensure_folder(in(shared, d), piece), piece);
  }
  failures.check(ensure_folder(root, "accounts/" + n), "accounts/" + n);

  for (const auto d : SHARED_TREE_DIRS) {
    const std::string link = in(root, d);
    const std::string text =
        "accounts/" + n + "/" + std::string(d) + " -> shared/" + std::string(d) + " (junction)";
    if (platform::is_junction(link)) {
      report(false, text);
    } else if (platform::exists(link) && !platform::is_dir(link)) {
      // Launch refuses a root whose session folder is a file, so this is no mere warning.
      failures.check(util::Error{link + " is a file where the session folder belongs; move it "
                                        "away so that init can link the folder there"},
                     text);
    } else if (platform::exists(link)) {
      print("warn  accounts/" + n + "/" + std::string(d) + " is a REAL directory, not a junction " +
            "into the shared tree " + DASH +
            " sessions under this account will not share continuity there. Move it aside and " +
            "re-run init to link it.\n");
    } else if (failures.check(junction(link, in(shared, d)), text)) {
      report(true, text);
    }
  }

  for (const auto d : AUTHORING_DIRS) {
    const std::string link = in(root, d);
    const std::string target = in(primary, d);
    const std::string text =
        "accounts/" + n + "/" + std::string(d) + " -> primary/" + std::string(d) + " (junction)";
    if (platform::is_junction(link)) {
      report(false, text);
    } else if (platform::exists(link)) {
      print("warn  accounts/" + n + "/" + std::string(d) + " exists and is not a junction " + DASH +
            " left as is\n");
    } else if (!platform::is_dir(target)) {
      print("skip  primary root has no " + std::string(d) + "/ " + DASH + " nothing to junction\n");
    } else if (failures.check(junction(link, target), text)) {
      report(true, text);
    }
  }

  failures.check(copy_settings(primary, root), "settings.json");
  const auto store = accounts::trust_store_path(std::nullopt, config_dir, *home);
  failures.check(copy_trust(*store, root, n), "trust seeded into .claude.json");

  print("\n");
  if (failures.any()) {
    print(incomplete_text(failures, root, n));
    return false;
  }
  if (platform::exists(in(root, ".credentials.json"))) {
    print("This root is already logged in. Launch it with the matching adapter profile.\n");
  } else {
    print(
        "NEXT (once, per account): launch an endpoint on this account's profile and log in at "
        "Claude Code's own prompt " +
        DASH +
        " the credentials land in this root, and every endpoint on this account then shares "
        "that one login.\n");
  }
  return true;
}

int run(const std::vector<std::string>& args) {
  if (args.size() != 2 || args[0] != "init") {
    platform::write_stderr("usage: claude-kiv alt init <name>\n");
    return BAD_ARGUMENTS;
  }
  // A name that cannot be an account is a bad argument, as launch and psyche read it too.
  if (const auto error = accounts::validate_account(args[1])) {
    platform::write_stderr("claude-kiv alt: " + *error + "\n");
    return BAD_ARGUMENTS;
  }
  const auto done = init(args[1]);
  if (!done) {
    platform::write_stderr("claude-kiv alt: " + done.error() + "\n");
    return 1;
  }
  // An incomplete init said so on standard output, piece by piece.
  return done.value() ? 0 : 1;
}

}  // namespace alt
