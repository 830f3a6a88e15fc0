// The command dispatcher: the one table of the pages' 37 commands and the one place that knows which
// subsystem answers each. A request is a command name and a JSON object of arguments; it is answered exactly
// once, with the command's JSON value or with an error text for the user.
//
// Threads: dispatch_command runs on the main (GTK) thread. Synchronous commands run there and are answered
// before it returns. Asynchronous commands read their arguments on a runtime worker and do their work on the
// blocking pool; their answer comes from that thread. Nothing here takes a lock.
#pragma once

#include <functional>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace parlavine::shell {
class Shell;
}
namespace parlavine::runtime {
class Runtime;
}
namespace parlavine::recording {
struct RecordingEnv;
}

namespace parlavine {

// What every command body may use: the shell (windows, events, folders) and the runtime.
struct CommandContext {
  shell::Shell& shell;
  runtime::Runtime& runtime;  // command workers and the blocking pool
  // Opens the native folder picker and waits for the user (from a runtime worker, never the main thread):
  // the chosen folder, or none when cancelled.
  std::function<std::optional<std::string>()> pick_folder;
  // The recording subsystem's services; recording commands answer that the feature is not built without them.
  const recording::RecordingEnv* recording = nullptr;
};

// Takes the one answer of a request: the value, or the error text. May be called from any thread.
// Command answers keep their fields in declaration order (OrderedJson).
using Responder = std::function<void(Result<OrderedJson>)>;

enum class CommandKind { sync, async };

// The bound work of a command whose arguments have been read.
using CommandWork = std::function<Result<OrderedJson>()>;

// Reads one command's arguments in table order; each failure is the full argument-error text.
class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}

  Result<std::string> text(std::string_view key) const;
  Result<uint64_t> whole(std::string_view key) const;  // non-negative integer that fits 64 bits
  Result<double> number(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key) const;
  // An object of texts, its members in the order the arguments hold them.
  Result<std::vector<std::pair<std::string, std::string>>> text_map(std::string_view key) const;
  // Any JSON value, for the record readers of other modules; `read` gives the reader's own message.
  Result<Json> value(std::string_view key) const;
  // "invalid args `key` for command `name`: reason".
  Error invalid(std::string_view key, std::string_view reason) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  std::string command_;
  const Json& args_;
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  // Reads the arguments and binds the work; runs on the thread that reads the arguments.
  std::function<Result<CommandWork>(CommandContext&, const ArgReader&)> bind;
};

// The table of the 37 commands, in the order the pages' documentation lists them.
const std::vector<CommandSpec>& command_table();

// Extra commands for tests of the dispatcher itself; consulted only when the program was started with
// --automation and PARLAVINE_TEST_COMMANDS=1 (test_commands_enabled). "test_throw" (asynchronous) and
// "test_throw_sync" throw from their work.
const std::vector<CommandSpec>& test_command_table();

// Handles one request. False (and `respond` untouched) for a name that is not in the table, compared byte for
// byte. True otherwise: a synchronous command has been answered; an asynchronous one is answered later.
bool dispatch_command(CommandContext& ctx, std::string_view name, const Json& args,
                      const Responder& respond, bool test_commands = false);

// The answer the bridge gives for a name the dispatcher does not handle.
std::string unknown_command_text(std::string_view name);

}  // namespace parlavine
