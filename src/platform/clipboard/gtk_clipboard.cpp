// GTK back end of the clipboard: every call is queued onto the default main context (the program's GTK
// main loop), which owns and serves the CLIPBOARD selection, and the caller waits for the answer with a
// time-out, so a stuck main loop gives an error instead of a frozen caller. A call that timed out does
// nothing when the main loop reaches it later.
//
// What this process owns at quit is handed to the clipboard manager, if one runs (set_can_store).
//
// Targets kept by save and offered again by restore: everything the owner lists except the selection
// protocol's own (TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS, DELETE, INSERT_*), each with its exact bytes;
// TEXT, whose answer names its own type, is served as text again.
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/clipboard/clipboard.h"

namespace parlavine::clipboard {
namespace {

constexpr auto kReadTimeout = std::chrono::seconds(5);
constexpr auto kWriteTimeout = std::chrono::seconds(2);
constexpr const char* kSecretHint = "x-kde-passwordManagerHint";
constexpr const char* kTimeoutText = "The clipboard did not answer in time";

bool is_protocol_target(const std::string& t) {
  for (const char* p : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_PROPERTY",
                        "INSERT_SELECTION", "_GTK_SAVE_TARGETS"})
    if (t == p) return true;
  return false;
}

std::string atom_name(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// One call's answer, shared by the waiting caller and the main loop's callbacks.
template <typename T>
struct Call {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;
  std::optional<T> value;

  void finish(T v) {
    std::lock_guard<std::mutex> l(mu);
    if (done) return;
    value = std::move(v);
    done = true;
    cv.notify_all();
  }
  bool is_abandoned() {
    std::lock_guard<std::mutex> l(mu);
    return abandoned;
  }
};

// Runs `start` on the main loop; it (or a callback it sets up) finishes the call. Waits at most `timeout`.
template <typename T>
Result<T> on_main_loop(std::chrono::milliseconds timeout, std::function<void(std::shared_ptr<Call<T>>)> start) {
  if (g_main_context_is_owner(g_main_context_default()))
    return make_error("The clipboard can't be used from the main loop's own thread");
  auto call = std::make_shared<Call<T>>();
  struct Job {
    std::shared_ptr<Call<T>> call;
    std::function<void(std::shared_ptr<Call<T>>)> start;
  };
  auto* job = new Job{call, std::move(start)};
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_HIGH_IDLE);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        if (!j->call->is_abandoned()) j->start(j->call);
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  std::unique_lock<std::mutex> l(call->mu);
  if (!call->cv.wait_for(l, timeout, [&] { return call->done; })) {
    call->abandoned = true;
    return make_error(kTimeoutText);
  }
  return std::move(*call->value);
}

// ---- save ----

struct Reading {
  GtkClipboard* clipboard;
  std::shared_ptr<Call<Snapshot>> call;
  std::vector<GdkAtom> pending;
  size_t next = 0;
  Snapshot snapshot;
};

void read_next(Reading* r);

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer user) {
  auto* r = static_cast<Reading*>(user);
  if (data && gtk_selection_data_get_length(data) >= 0) {
    const guchar* bytes = gtk_selection_data_get_data(data);
    int n = gtk_selection_data_get_length(data);
    r->snapshot.targets.emplace_back(atom_name(r->pending[r->next - 1]),
                                     std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n)));
  }
  read_next(r);
}

void read_next(Reading* r) {
  if (r->next >= r->pending.size() || r->call->is_abandoned()) {
    r->call->finish(std::move(r->snapshot));
    delete r;
    return;
  }
  GdkAtom target = r->pending[r->next++];
  gtk_clipboard_request_contents(r->clipboard, target, on_contents, r);
}

void on_targets(GtkClipboard*, GdkAtom* atoms, gint n, gpointer user) {
  auto* r = static_cast<Reading*>(user);
  for (gint i = 0; atoms && i < n; ++i)
    if (!is_protocol_target(atom_name(atoms[i]))) r->pending.push_back(atoms[i]);
  read_next(r);
}

// ---- owning the selection ----

// What this process offers while it owns the selection.
struct Offer {
  Snapshot snapshot;
  std::optional<std::string> text;  // served for the X text targets (set_text, or TEXT on restore)
  bool text_is_secret = false;
};

void serve(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  auto* offer = static_cast<Offer*>(user);
  GdkAtom target = gtk_selection_data_get_target(data);
  if (info < offer->snapshot.targets.size()) {
    const auto& [name, bytes] = offer->snapshot.targets[info];
    if (name == "TEXT" && offer->text) {
      gtk_selection_data_set_text(data, offer->text->data(), static_cast<gint>(offer->text->size()));
      return;
    }
    gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(bytes.data()),
                           static_cast<gint>(bytes.size()));
    return;
  }
  if (offer->text_is_secret && atom_name(target) == kSecretHint) {
    gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>("secret"), 6);
    return;
  }
  if (offer->text) gtk_selection_data_set_text(data, offer->text->data(), static_cast<gint>(offer->text->size()));
}

void forget(GtkClipboard*, gpointer user) { delete static_cast<Offer*>(user); }

bool take_selection(GtkClipboard* clipboard, Offer* offer, GtkTargetList* list) {
  gint n = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(list, &n);
  bool ok = gtk_clipboard_set_with_data(clipboard, table, static_cast<guint>(n), serve, forget, offer);
  gtk_target_table_free(table, n);
  gtk_target_list_unref(list);
  if (!ok) {
    delete offer;
    return false;
  }
  // Every target may be stored: when the program quits, GtkApplication's shutdown hands them to the
  // clipboard manager (gtk_clipboard_store), so they outlive this process. GTK does this for CLIPBOARD only.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return true;
}

class GtkClipboardBackend final : public Clipboard {
 public:
  explicit GtkClipboardBackend(GdkAtom selection) : selection_(selection) {}

  Result<Snapshot> save() override {
    return on_main_loop<Snapshot>(kReadTimeout, [this](std::shared_ptr<Call<Snapshot>> call) {
      GtkClipboard* c = clipboard();
      gtk_clipboard_request_targets(c, on_targets, new Reading{c, std::move(call), {}, 0, {}});
    });
  }

  std::optional<std::string> text() override {
    using Text = std::optional<std::string>;
    auto r = on_main_loop<Text>(kReadTimeout, [this](std::shared_ptr<Call<Text>> call) {
      gtk_clipboard_request_text(
          clipboard(),
          [](GtkClipboard*, const gchar* text, gpointer user) {
            auto* c = static_cast<std::shared_ptr<Call<Text>>*>(user);
            (*c)->finish(text ? Text(text) : std::nullopt);
            delete c;
          },
          new std::shared_ptr<Call<Text>>(std::move(call)));
    });
    return r.ok() ? *r : std::nullopt;
  }

  Result<void> set_text(const std::string& utf8) override {
    auto r = on_main_loop<bool>(kWriteTimeout, [this, utf8](std::shared_ptr<Call<bool>> call) {
      auto* offer = new Offer{{}, utf8, true};
      GtkTargetList* list = gtk_target_list_new(nullptr, 0);
      gtk_target_list_add_text_targets(list, 0);
      gtk_target_list_add(list, gdk_atom_intern_static_string(kSecretHint), 0, 0);
      // With no snapshot, every target's info (0) is past its end: serve() gives the text.
      call->finish(take_selection(clipboard(), offer, list));
    });
    if (!r.ok()) return r.take_error();
    if (!*r) return make_error("Could not place the specified text to the clipboard");
    return {};
  }

  Result<void> restore(const Snapshot& snapshot) override {
    auto r = on_main_loop<bool>(kWriteTimeout, [this, snapshot](std::shared_ptr<Call<bool>> call) {
      if (snapshot.empty()) {
        gtk_clipboard_clear(clipboard());
        call->finish(true);
        return;
      }
      auto* offer = new Offer{snapshot, std::nullopt, false};
      for (const auto& [name, bytes] : snapshot.targets)
        if (name == "UTF8_STRING" || name == "text/plain;charset=utf-8") {
          offer->text = bytes;
          break;
        }
      GtkTargetList* list = gtk_target_list_new(nullptr, 0);
      for (size_t i = 0; i < snapshot.targets.size(); ++i)
        gtk_target_list_add(list, gdk_atom_intern(snapshot.targets[i].first.c_str(), FALSE), 0,
                            static_cast<guint>(i));
      call->finish(take_selection(clipboard(), offer, list));
    });
    if (!r.ok()) return r.take_error();
    if (!*r) return make_error("Could not place the earlier contents to the clipboard");
    return {};
  }

 private:
  GtkClipboard* clipboard() const { return gtk_clipboard_get(selection_); }

  GdkAtom selection_;
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard(Selection selection) {
  return std::make_unique<GtkClipboardBackend>(selection == Selection::kPrimary ? GDK_SELECTION_PRIMARY
                                                                                 : GDK_SELECTION_CLIPBOARD);
}

}  // namespace parlavine::clipboard
