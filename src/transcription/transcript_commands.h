// The speaker editor's commands on a recording folder: list turns and speakers, relabel or split a turn,
// rename speakers (transcript.md and summary.md), edit a line's words (learning fixes), and suggest
// names. Each answers JSON or the user's error text. They run one at a time on the event loop thread and
// take no lock; every rewrite goes through write_markdown_file.
//
// `folder` comes from the page: it is used only when it lies inside a save location of the settings or
// the program's data folder, or holds a meeting.json that names it (a recording folder the program made
// under an earlier save location); otherwise the answer is kFolderRefused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/settings.h"

namespace parlavine::shell {
class Shell;
}

namespace parlavine::transcription {

extern const char* const kFolderRefused;  // "That folder isn't a YAVO Parlavine recording folder"

Result<OrderedJson> transcript_turns(shell::Shell& app, const std::string& folder);
Result<OrderedJson> transcript_speakers(shell::Shell& app, const std::string& folder);
Result<OrderedJson> rename_turn(shell::Shell& app, const std::string& folder, uint64_t index, const std::string& name);
Result<OrderedJson> split_turn(shell::Shell& app, const std::string& folder, uint64_t index, uint64_t at_char,
                               const std::string& name);
// `names`: the page's object, label to new name, in its order.
Result<OrderedJson> rename_speakers(shell::Shell& app, const std::string& folder,
                                    const std::vector<std::pair<std::string, std::string>>& names);
Result<OrderedJson> edit_turn(shell::Shell& app, const std::string& folder, uint64_t index, const std::string& text);
Result<OrderedJson> speaker_suggestions(shell::Shell& app, const std::string& folder);

// The fixes an edit of a line teaches (word-level alignment of the old and new words).
std::vector<FixPair> align_edit_words(const std::vector<std::string_view>& old_words,
                                      const std::vector<std::string_view>& new_words);
// Letters and digits of `text`, fully lower-cased.
std::string run_key(std::string_view text);
// Merges learned fixes into the list (same `from` ignoring case replaced, appended, at most 300 kept).
void merge_learned_fixes(std::vector<FixPair>& list, const std::vector<FixPair>& learned);
// The folder as a path when it lies inside a save location or the data folder.
Result<std::filesystem::path> recording_folder(shell::Shell& app, const std::string& folder);

}  // namespace parlavine::transcription
