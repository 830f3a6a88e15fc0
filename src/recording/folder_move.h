// Recording folders made and moved under free names. A name is taken by an exclusive create (mkdir fails on
// any that exists), never by looking first, so that two stops into the same name never share one folder.
// A move across file systems copies into a temporary folder beside the target, flushes it to disk, renames it
// into place and only then removes the source; a copy that fails leaves nothing behind in the target folder.
//
// Threads: any thread.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace parlavine::recording {

// Makes the first of base/name, base/"name (2)", ... that does not exist (`base` must be there); that folder,
// or the system's text.
Result<std::filesystem::path> make_free_folder(const std::filesystem::path& base, const std::string& name);

// Moves the folder `from` (files only) to the first name of make_free_folder's list that is free or is
// `from` itself (then nothing moves); the folder it is in now, or the system's text, with `from` as it was.
// A copy across file systems removes `from` once the copy is complete; removing it is best effort.
Result<std::filesystem::path> move_folder_to_free_name(const std::filesystem::path& from,
                                                       const std::filesystem::path& base, const std::string& name);

}  // namespace parlavine::recording
