#include "app/dispatcher.h"

#include <exception>
#include <limits>
#include <memory>

#include "base/log.h"
#include "platform/runtime/runtime.h"

namespace parlavine {

// ---- argument reading ----

const Json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error ArgReader::invalid(std::string_view key, std::string_view reason) const {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command_).append("`: ").append(reason);
  return make_error(std::move(text));
}

#define PV_ARG_OR_MISSING(v, key)                                                             \
  const Json* v = find(key);                                                                  \
  if (!v) return invalid(key, "command " + command_ + " missing required key " + std::string(key))

Result<Json> ArgReader::value(std::string_view key) const {
  PV_ARG_OR_MISSING(v, key);
  return *v;
}

Result<std::string> ArgReader::text(std::string_view key) const {
  PV_ARG_OR_MISSING(v, key);
  if (!v->is_string()) return invalid(key, json::invalid_type(json::describe(*v), "a string"));
  return v->get<std::string>();
}

Result<uint64_t> ArgReader::whole(std::string_view key) const {
  PV_ARG_OR_MISSING(v, key);
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  if (v->is_number_integer()) return invalid(key, json::invalid_value(json::describe(*v), "u64"));
  return invalid(key, json::invalid_type(json::describe(*v), "u64"));
}

Result<double> ArgReader::number(std::string_view key) const {
  PV_ARG_OR_MISSING(v, key);
  if (!v->is_number()) return invalid(key, json::invalid_type(json::describe(*v), "f64"));
  return v->get<double>();
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  PV_ARG_OR_MISSING(v, key);
  if (!v->is_boolean()) return invalid(key, json::invalid_type(json::describe(*v), "a boolean"));
  return v->get<bool>();
}

Result<std::vector<std::string>> ArgReader::text_list(std::string_view key) const {
  PV_ARG_OR_MISSING(v, key);
  if (!v->is_array()) return invalid(key, json::invalid_type(json::describe(*v), "a sequence"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const Json& item : *v) {
    if (!item.is_string()) return invalid(key, json::invalid_type(json::describe(item), "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> ArgReader::text_map(std::string_view key) const {
  PV_ARG_OR_MISSING(v, key);
  if (!v->is_object()) return invalid(key, json::invalid_type(json::describe(*v), "a map"));
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it->is_string()) return invalid(key, json::invalid_type(json::describe(*it), "a string"));
    out.emplace_back(it.key(), it->get<std::string>());
  }
  return out;
}

#undef PV_ARG_OR_MISSING

// ---- running ----

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

namespace {

// Runs `fn` so that an exception becomes the task-failure answer instead of leaving the thread.
template <typename Fn>
Result<OrderedJson> guarded(std::string_view name, Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    log_line("command " + std::string(name) + " failed inside: " + e.what());
    return make_error(runtime::task_panicked_text(e.what()));
  } catch (...) {
    log_line("command " + std::string(name) + " failed inside");
    return make_error(runtime::task_panicked_text(""));
  }
}

const CommandSpec* find_command(std::string_view name, bool test_commands) {
  for (const CommandSpec& c : command_table())
    if (c.name == name) return &c;
  if (test_commands)
    for (const CommandSpec& c : test_command_table())
      if (c.name == name) return &c;
  return nullptr;
}

// Binding reads the arguments; a bind that throws counts as a failed task as well.
Result<CommandWork> bind_guarded(const CommandSpec& spec, CommandContext& ctx, const Json& args) {
  try {
    return spec.bind(ctx, ArgReader(spec.name, args));
  } catch (const std::exception& e) {
    log_line("command " + std::string(spec.name) + " failed reading its arguments: " + e.what());
    return make_error(runtime::task_panicked_text(e.what()));
  }
}

void spawn_command_task(CommandContext& ctx, const CommandSpec& spec, Json args, Responder respond) {
  auto on_failure = [respond](const std::string& text) { respond(make_error(text)); };
  ctx.runtime.spawn(
      [&ctx, &spec, args = std::move(args), respond, on_failure] {
        auto work = bind_guarded(spec, ctx, args);
        if (!work.ok()) {
          respond(work.take_error());
          return;
        }
        if (spec.name == "pick_save_folder") {
          // The folder picker keeps this runtime worker until the dialog closes.
          respond(guarded(spec.name, *work));
          return;
        }
        ctx.runtime.spawn_blocking(
            [name = spec.name, work = std::move(*work), respond] { respond(guarded(name, work)); }, on_failure);
      },
      on_failure);
}

}  // namespace

bool dispatch_command(CommandContext& ctx, std::string_view name, const Json& args, const Responder& respond,
                      bool test_commands) {
  const CommandSpec* spec = find_command(name, test_commands);
  if (!spec) return false;
  if (spec->kind == CommandKind::async) {
    spawn_command_task(ctx, *spec, args, respond);
    return true;
  }
  auto work = bind_guarded(*spec, ctx, args);
  if (!work.ok()) {
    respond(work.take_error());
    return true;
  }
  respond(guarded(spec->name, *work));
  return true;
}

}  // namespace parlavine
