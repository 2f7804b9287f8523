// Files that appear whole under their name, by way of a named temporary.
#include <string>

#include "platform/os.h"

namespace platform {

FileResult write_file_atomic(const std::string& path, std::string_view data, bool owner_only) {
  // A name taken already (by a planted link, say) is never followed: another name is drawn.
  constexpr int ATTEMPTS = 4;
  for (int attempt = 1;; ++attempt) {
    const std::string tmp = temp_sibling(path, ".tmp");
    const StepOutcome step = create_file_exclusive(tmp, data, owner_only);
    if (step == StepOutcome::Exists && attempt < ATTEMPTS) continue;
    if (step != StepOutcome::Done) return FileResult::failed(system_error_text());
    if (auto renamed = rename_replace(tmp, path); !renamed) {
      remove_file(tmp);
      return renamed;
    }
    return {};
  }
}

NewFileOutcome write_new_file_named(const std::string& dir, std::string_view data,
                                    const NameSource& next_name) {
  auto name = next_name();
  if (!name) return NewFileOutcome::Failed;
  // The process id keeps two writers of one folder off each other's temporary.
  const std::string tmp = dir + "/" + *name + "." + std::to_string(self_pid()) + ".tmp";
  StepOutcome step = create_file_exclusive(tmp, data);
  // A leftover of an earlier process with this id is replaced, not appended to.
  if (step == StepOutcome::Exists && remove_file(tmp)) step = create_file_exclusive(tmp, data);
  if (step == StepOutcome::NoFolder) return NewFileOutcome::NoFolder;
  if (step != StepOutcome::Done) return NewFileOutcome::Failed;
  for (;;) {
    step = move_no_replace(tmp, dir + "/" + *name);
    if (step == StepOutcome::Done) return NewFileOutcome::Written;
    // Only a taken name is worth another; any other failure is final, and the temporary goes.
    if (step == StepOutcome::Exists) name = next_name();
    if (step != StepOutcome::Exists || !name) {
      remove_file(tmp);
      return NewFileOutcome::Failed;
    }
  }
}

}  // namespace platform
