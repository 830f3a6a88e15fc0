// AT-SPI back end of Accessibility. libatspi shares one bus connection per process with GTK's own
// accessibility bridge, dispatched on the default main context; so every libatspi call here runs on the
// thread that runs that context (the GTK main loop in the program), and other threads hand their call to
// it and wait. The focus is followed through "object:state-changed:focused" events from the moment the
// back end is made.
#include <atspi/atspi.h>

#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>

#include "base/log.h"
#include "platform/accessibility/accessibility.h"

namespace parlavine::accessibility {
namespace {

constexpr auto kLoopWait = std::chrono::seconds(5);
constexpr std::size_t kKeptElements = 8;

struct Job {
  std::function<void()> run;
};

gboolean run_job(gpointer data) {
  auto* job = static_cast<std::shared_ptr<Job>*>(data);
  (*job)->run();
  delete job;
  return G_SOURCE_REMOVE;
}

class AtspiAccessibility final : public Accessibility {
 public:
  AtspiAccessibility() { post([this] { start(); }); }
  ~AtspiAccessibility() override = default;  // made once for the process's life

  std::optional<ElementId> focused_element() override {
    return on_loop<std::optional<ElementId>>([this] { return focus_; });
  }

  std::optional<std::string> read_text(const ElementId& element) override {
    return on_loop<std::optional<std::string>>([this, element] { return text_of(element); });
  }

 private:
  // Runs `f` on the default context's thread without waiting.
  static void post(std::function<void()> f) {
    auto* job = new std::shared_ptr<Job>(std::make_shared<Job>(Job{std::move(f)}));
    g_main_context_invoke(nullptr, run_job, job);
  }

  // Runs `f` there and waits for its value (at most kLoopWait; then the default value).
  template <typename T>
  T on_loop(std::function<T()> f) {
    if (g_main_context_is_owner(g_main_context_default())) return started_ ? f() : T{};
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    post([this, f = std::move(f), promise] { promise->set_value(started_ ? f() : T{}); });
    if (result.wait_for(kLoopWait) != std::future_status::ready) return T{};
    return result.get();
  }

  void start() {
    if (started_) return;
    if (atspi_init() > 1) return;  // 0: initialised now, 1: already
    GError* error = nullptr;
    listener_ = atspi_event_listener_new(&AtspiAccessibility::on_event, this, nullptr);
    if (!atspi_event_listener_register(listener_, "object:state-changed:focused", &error)) {
      log_line(std::string("accessibility: couldn't follow the focus: ") + (error ? error->message : "unknown"));
      if (error) g_error_free(error);
      return;
    }
    started_ = true;
  }

  static void on_event(AtspiEvent* event, void* data) {
    auto* self = static_cast<AtspiAccessibility*>(data);
    if (event->source) self->note_focus(event->source, event->detail1 != 0);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  void note_focus(AtspiAccessible* source, bool gained) {
    AtspiObject* object = ATSPI_OBJECT(source);
    if (!object->app || !object->app->bus_name || !object->path) return;
    ElementId id{object->app->bus_name, object->path};
    if (!gained) {
      if (focus_ == id) focus_.reset();
      return;
    }
    focus_ = id;
    const std::string key = id.bus_name + " " + id.path;
    auto it = elements_.find(key);
    if (it == elements_.end()) {
      elements_[key] = static_cast<AtspiAccessible*>(g_object_ref(source));
      order_.push_back(key);
      if (order_.size() > kKeptElements) {
        g_object_unref(elements_[order_.front()]);
        elements_.erase(order_.front());
        order_.pop_front();
      }
    }
  }

  std::optional<std::string> text_of(const ElementId& element) {
    auto it = elements_.find(element.bus_name + " " + element.path);
    if (it == elements_.end()) return std::nullopt;
    AtspiText* text = atspi_accessible_get_text_iface(it->second);
    if (!text) return std::nullopt;
    GError* error = nullptr;
    std::optional<std::string> out;
    gint count = atspi_text_get_character_count(text, &error);
    if (!error) {
      if (count > static_cast<gint>(kMaxTextChars)) count = static_cast<gint>(kMaxTextChars);
      gchar* chars = atspi_text_get_text(text, 0, count, &error);
      if (!error && chars) out = std::string(chars);
      g_free(chars);
    }
    if (error) g_error_free(error);
    g_object_unref(text);
    return out;
  }

  // Touched only on the default context's thread.
  bool started_ = false;
  AtspiEventListener* listener_ = nullptr;
  std::optional<ElementId> focus_;
  std::map<std::string, AtspiAccessible*> elements_;  // the last focused elements, by "bus path"
  std::deque<std::string> order_;
};

}  // namespace

std::unique_ptr<Accessibility> make_atspi_accessibility() { return std::make_unique<AtspiAccessibility>(); }

}  // namespace parlavine::accessibility
