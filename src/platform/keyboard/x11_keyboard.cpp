// X11 back end of the keyboard hook.
//
// Watching: XInput2 raw key events on the root window (every key of the session, whoever holds a grab).
// Swallowing: a synchronous passive grab (XGrabKey, GrabModeSync) on each swallowable key under every
// modifier combination; the grabbed press reaches us as a core event with the keyboard frozen, and the
// handler's answer thaws it: kPass replays the event to the focused window (ReplayKeyboard), kSwallow keeps
// the grab in synchronous mode (SyncKeyboard), so each later event arrives frozen and is decided alike until
// the swallowed key goes up. A modifier release always ends the grab by replay, so the focused application
// sees every Ctrl, Shift, Alt and Win release whichever key is let go first (a later release of the
// swallowed key then reaches it unmatched, which applications ignore). capture_all is an active
// XGrabKeyboard: nothing reaches other applications. Until the handler answers, the whole keyboard waits.
// A Wayland session is refused, also when DISPLAY names its XWayland: only X clients' keys are seen and
// grabbed there.
// Once only: the press that activates a grab comes both as a raw and as a core event with the same keycode,
// direction and server time; whichever comes first is decided and the other takes that decision. While one
// of our grabs is active the server sends us only the core events. A release of a key that is not down
// (xdotool sends some twice) is not an event.
// Injected: send_keys uses XTest on a second connection and first notes each stroke (keycode, direction) as
// pending for 2 s; a key event from the XTEST device that matches a pending stroke is ours and marked
// injected, and the note is used up. Other XTest clients (xdotool) send through the same device but have no
// pending note, so their keys are the user's.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/os_error.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/x11_errors.h"
#include "platform/keyboard/x11_keymap.h"

namespace parlavine::keyboard {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kInjectedWindow = std::chrono::seconds(2);
constexpr auto kRequestTimeout = std::chrono::seconds(2);
constexpr size_t kSeenKept = 64;
constexpr const char* kWaylandText = "Global shortcuts need an X11 session; this desktop runs Wayland.";

struct DisplayDeleter {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayDeleter>;

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland" (as logind reports it).
bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return env_set("WAYLAND_DISPLAY") || (type && std::strcmp(type, "wayland") == 0);
}

Result<DisplayPtr> open_display() {
  if (wayland_session()) return make_error(kWaylandText);
  if (!env_set("DISPLAY")) return make_error("Couldn't open the X display: DISPLAY is not set");
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return make_error(std::string("Couldn't open the X display \"") + std::getenv("DISPLAY") + "\"");
  return d;
}

// Strokes sent through XTest and not yet seen coming back.
class InjectedNotes {
 public:
  void add(uint8_t keycode, bool down) {
    std::lock_guard<std::mutex> l(mu_);
    notes_.push_back({keycode, down, Clock::now() + kInjectedWindow});
  }
  // Uses up the oldest live note of the stroke; false when there is none.
  bool take(uint8_t keycode, bool down) {
    std::lock_guard<std::mutex> l(mu_);
    auto now = Clock::now();
    while (!notes_.empty() && notes_.front().expires < now) notes_.pop_front();
    for (auto it = notes_.begin(); it != notes_.end(); ++it)
      if (it->keycode == keycode && it->down == down) {
        notes_.erase(it);
        return true;
      }
    return false;
  }
  void forget_last(size_t n) {
    std::lock_guard<std::mutex> l(mu_);
    while (n-- > 0 && !notes_.empty()) notes_.pop_back();
  }

 private:
  struct Note {
    uint8_t keycode;
    bool down;
    Clock::time_point expires;
  };
  std::mutex mu_;
  std::deque<Note> notes_;
};

// A key event already decided, waiting for its twin (raw or core).
struct Seen {
  uint8_t keycode;
  bool down;
  Time time;
  KeyAction action;
};

class X11KeyboardHook final : public KeyboardHook {
 public:
  ~X11KeyboardHook() override {
    if (thread_.joinable()) {
      stop_ = true;
      wake();
      thread_.join();
    }
    if (wake_fd_ >= 0) close(wake_fd_);
    sender_trap_.reset();
    sender_.reset();
    listen_trap_.reset();
    listen_.reset();
  }

  Result<void> start(KeyHandler handler) override {
    if (thread_.joinable()) return make_error("The keyboard listener is already running");
    PV_TRY(DisplayPtr d, open_display());
    Display* dp = d.get();
    int event = 0, error = 0;
    if (!XQueryExtension(dp, "XInputExtension", &xi_opcode_, &event, &error))
      return make_error("The X server has no XInput extension");
    int major = 2, minor = 2;
    if (XIQueryVersion(dp, &major, &minor) != Success || major < 2)
      return make_error("The X server has no XInput 2 extension");
    auto trap = std::make_unique<XErrorTrap>(dp);
    int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion, xkb_error = 0;
    if (XkbQueryExtension(dp, nullptr, &xkb_event_, &xkb_error, &xkb_major, &xkb_minor)) {
      XkbSelectEvents(dp, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                      XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
      // A held key's auto-repeat then reaches our grabs as presses only, never as a release that would
      // end a dictation while the keys are still down.
      Bool detectable = False;
      XkbSetDetectableAutoRepeat(dp, True, &detectable);
      if (!detectable) log_line("keyboard: the X server can't tell key repeats from releases");
    } else {
      xkb_event_ = -1;
    }
    unsigned char mask_bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask_bits, XI_RawKeyPress);
    XISetMask(mask_bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof mask_bits), mask_bits};
    XISelectEvents(dp, DefaultRootWindow(dp), &mask, 1);
    find_xtest_device(dp);
    map_.load(dp);
    char keys[32] = {};
    XQueryKeymap(dp, keys);
    for (int kc = 0; kc < 256; ++kc) held_[static_cast<size_t>(kc)] = keys[kc / 8] & (1 << (kc % 8));
    std::string why;
    if (trap->take(&why) > 0) return make_error("Couldn't listen to the keyboard: " + why);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return os_error(errno, "keyboard wake-up");
    handler_ = std::move(handler);
    listen_ = std::move(d);
    listen_trap_ = std::move(trap);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return make_error(e.what());
    }
    return {};
  }

  void set_swallowable_keys(std::vector<uint32_t> vks) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      wanted_ = std::move(vks);
      wanted_changed_ = true;
    }
    wake();
  }

  Result<void> set_capture_all(bool on) override {
    if (!thread_.joinable()) return make_error("The keyboard listener isn't running");
    if (std::this_thread::get_id() == thread_.get_id()) return apply_capture_all(on);  // from the handler
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto answer = done->get_future();
    post([this, on, done] { done->set_value(apply_capture_all(on)); });
    if (answer.wait_for(kRequestTimeout) != std::future_status::ready)
      return make_error("The keyboard listener did not answer");
    return answer.get();
  }

  bool is_key_down(uint32_t vk) override {
    std::lock_guard<std::mutex> l(send_mu_);
    if (!open_sender().ok()) return false;
    char keys[32] = {};
    XQueryKeymap(sender_.get(), keys);
    for (uint8_t kc : sender_map_.keycodes(vk))
      if (keys[kc / 8] & (1 << (kc % 8))) return true;
    return false;
  }

  Result<void> send_keys(const std::vector<KeyStroke>& strokes) override {
    std::lock_guard<std::mutex> l(send_mu_);
    PV_TRY_VOID(open_sender());
    if (!xtest_) return make_error("Keys can't be sent: the X server has no XTEST extension");
    std::vector<uint8_t> codes;
    for (const KeyStroke& s : strokes) {
      auto kc = sender_map_.keycode_to_send(s.vk);
      if (!kc) return make_error("Keys can't be sent: no key for VK" + std::to_string(s.vk) + " on this keyboard");
      codes.push_back(*kc);
    }
    Display* d = sender_.get();
    for (size_t i = 0; i < strokes.size(); ++i) notes_.add(codes[i], strokes[i].down);
    bool sent = true;
    for (size_t i = 0; i < strokes.size(); ++i)
      sent = XTestFakeKeyEvent(d, codes[i], strokes[i].down ? True : False, CurrentTime) && sent;
    std::string why;
    if (sender_trap_->take(&why) > 0 || !sent) {
      notes_.forget_last(strokes.size());
      return make_error("Keys can't be sent: the X server refused them", why);
    }
    return {};
  }

 private:
  void find_xtest_device(Display* d) {
    int n = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &n);
    for (int i = 0; i < n; ++i)
      if (devices[i].use == XISlaveKeyboard && std::strstr(devices[i].name, "XTEST")) xtest_device_ = devices[i].deviceid;
    if (devices) XIFreeDeviceInfo(devices);
  }

  // The connection for sending and for the key map queries; under send_mu_.
  Result<void> open_sender() {
    if (sender_) {
      drain_sender();
      return {};
    }
    PV_TRY(DisplayPtr d, open_display());
    sender_trap_ = std::make_unique<XErrorTrap>(d.get());
    int event = 0, error = 0, major = 0, minor = 0;
    xtest_ = XTestQueryExtension(d.get(), &event, &error, &major, &minor);
    sender_map_.load(d.get());
    sender_ = std::move(d);
    return {};
  }

  // Nothing is selected on the sending connection, but mapping changes still arrive there.
  void drain_sender() {
    Display* d = sender_.get();
    bool remap = false;
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        remap = true;
      }
    }
    if (remap) sender_map_.load(d);
  }

  void wake() {
    if (wake_fd_ < 0) return;
    uint64_t one = 1;
    ssize_t n = write(wake_fd_, &one, sizeof one);
    (void)n;
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> l(mu_);
      tasks_.push_back(std::move(task));
    }
    wake();
  }

  // ---- the listener thread ----

  void run() {
    pthread_setname_np(pthread_self(), "dictation-keyboard");
    // Best effort: a higher priority needs privileges the program usually lacks.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
    Display* d = listen_.get();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (!stop_) {
      run_tasks();
      while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        on_event(ev);
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        uint64_t n = 0;
        ssize_t r = read(wake_fd_, &n, sizeof n);
        (void)r;
      }
    }
  }

  void run_tasks() {
    std::vector<std::function<void()>> tasks;
    bool regrab_needed = false;
    {
      std::lock_guard<std::mutex> l(mu_);
      tasks.swap(tasks_);
      regrab_needed = wanted_changed_;
      wanted_changed_ = false;
    }
    if (regrab_needed) regrab();
    for (auto& t : tasks) t();
  }

  void on_event(XEvent& ev) {
    Display* d = listen_.get();
    if (ev.type == GenericEvent && ev.xcookie.extension == xi_opcode_ && XGetEventData(d, &ev.xcookie)) {
      if (ev.xcookie.evtype == XI_RawKeyPress || ev.xcookie.evtype == XI_RawKeyRelease) {
        auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
        on_key(static_cast<uint8_t>(raw->detail), ev.xcookie.evtype == XI_RawKeyPress, raw->time,
               xtest_device_ < 0 || raw->sourceid == xtest_device_, false);
      }
      XFreeEventData(d, &ev.xcookie);
      return;
    }
    if (ev.type == KeyPress || ev.type == KeyRelease) {
      // Only our grabs bring core key events here; the device is not told, so any stroke may be ours.
      on_key(static_cast<uint8_t>(ev.xkey.keycode), ev.type == KeyPress, ev.xkey.time, true, true);
      return;
    }
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      remap();
      return;
    }
    if (xkb_event_ >= 0 && ev.type == xkb_event_) {
      int kind = reinterpret_cast<XkbAnyEvent*>(&ev)->xkb_type;
      if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify) remap();
    }
  }

  // The server also announces a map when typing moves between keyboards (a physical one, XTest): only a
  // changed map needs new grabs.
  void remap() {
    KeyMap fresh;
    fresh.load(listen_.get());
    if (fresh == map_) return;
    map_ = fresh;
    regrab();
  }

  void on_key(uint8_t keycode, bool down, Time time, bool maybe_ours, bool core) {
    KeyAction action = KeyAction::kPass;
    auto twin = std::find_if(seen_.begin(), seen_.end(), [&](const Seen& s) {
      return s.keycode == keycode && s.down == down && s.time == time;
    });
    if (twin != seen_.end()) {
      action = twin->action;
      seen_.erase(twin);
    } else if (down || held_[keycode]) {
      bool repeat = down && held_[keycode];
      held_[keycode] = down;
      action = decide(keycode, down, maybe_ours);
      // A key's repeats and release share its press's fate: a key swallowed when it went down never types
      // into the application, even once the shortcut has ended because a modifier went up first.
      if ((repeat || !down) && swallowed_[keycode]) action = KeyAction::kSwallow;
      if (!repeat) swallowed_[keycode] = down && action == KeyAction::kSwallow;
      seen_.push_back({keycode, down, time, action});
      if (seen_.size() > kSeenKept) seen_.pop_front();
    }
    // else: the release of a key that is not down (xdotool sends some twice); the server drops it too.
    if (core) answer_grab(keycode, down, action);
  }

  KeyAction decide(uint8_t keycode, bool down, bool maybe_ours) {
    bool injected = maybe_ours && notes_.take(keycode, down);
    uint32_t vk = map_.vk(keycode);
    if (!vk || !handler_) return KeyAction::kPass;
    try {
      return handler_(KeyEvent{vk, down, injected});
    } catch (...) {
      return KeyAction::kPass;  // nothing may leave the listener
    }
  }

  // Thaws the keyboard after a core event of one of our passive grabs (see the top of the file).
  void answer_grab(uint8_t keycode, bool down, KeyAction action) {
    if (capture_all_) return;  // an active asynchronous grab: nothing is frozen
    Display* d = listen_.get();
    bool modifier_release = !down && is_modifier_vk(map_.vk(keycode));
    if (action == KeyAction::kPass || modifier_release) {
      XAllowEvents(d, ReplayKeyboard, CurrentTime);
      grabbed_key_ = 0;
    } else if (!down && keycode == grabbed_key_) {
      XAllowEvents(d, AsyncKeyboard, CurrentTime);
      grabbed_key_ = 0;
    } else {
      XAllowEvents(d, SyncKeyboard, CurrentTime);
      if (down && !grabbed_key_) grabbed_key_ = keycode;
    }
    XFlush(d);
  }

  void regrab() {
    Display* d = listen_.get();
    Window root = DefaultRootWindow(d);
    for (uint8_t kc : grabbed_) XUngrabKey(d, kc, AnyModifier, root);
    grabbed_.clear();
    std::vector<uint32_t> wanted;
    {
      std::lock_guard<std::mutex> l(mu_);
      wanted = wanted_;
    }
    for (uint32_t vk : wanted)
      for (uint8_t kc : map_.keycodes(vk)) grabbed_.push_back(kc);
    listen_trap_->take();
    // Every combination of the eight modifier bits, the lock variants included; AnyModifier would fail as
    // a whole when another program holds a single combination of the key.
    for (uint8_t kc : grabbed_)
      for (unsigned mods = 0; mods < 256; ++mods)
        XGrabKey(d, kc, mods, root, False, GrabModeAsync, GrabModeSync);
    std::string why;
    if (int refused = listen_trap_->take(&why))
      log_line("keyboard: " + std::to_string(refused) + " key combinations are held by another program: " + why);
  }

  Result<void> apply_capture_all(bool on) {
    Display* d = listen_.get();
    if (!on) {
      XUngrabKeyboard(d, CurrentTime);
      listen_trap_->take();
      capture_all_ = false;
      grabbed_key_ = 0;
      return {};
    }
    int status = GrabSuccess;
    for (int attempt = 0; attempt < 5; ++attempt) {
      status = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
      if (status == GrabSuccess) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status != GrabSuccess) return make_error("Couldn't take the keyboard: another program holds it");
    capture_all_ = true;
    grabbed_key_ = 0;
    return {};
  }

  KeyHandler handler_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int wake_fd_ = -1;

  std::mutex mu_;  // guards the requests below
  std::vector<uint32_t> wanted_;
  bool wanted_changed_ = false;
  std::vector<std::function<void()>> tasks_;

  // The listener thread's own.
  DisplayPtr listen_;
  std::unique_ptr<XErrorTrap> listen_trap_;
  KeyMap map_;
  int xi_opcode_ = -1;
  int xkb_event_ = -1;
  int xtest_device_ = -1;
  std::vector<uint8_t> grabbed_;
  uint8_t grabbed_key_ = 0;  // the swallowed key whose passive grab is still active
  bool capture_all_ = false;
  std::deque<Seen> seen_;
  std::array<bool, 256> held_{};  // by keycode, as the events told
  std::array<bool, 256> swallowed_{};  // by keycode: held, and its press was swallowed

  InjectedNotes notes_;

  std::mutex send_mu_;  // guards the sending connection
  DisplayPtr sender_;
  std::unique_ptr<XErrorTrap> sender_trap_;
  KeyMap sender_map_;
  bool xtest_ = false;
};

}  // namespace

std::unique_ptr<KeyboardHook> make_x11_keyboard_hook() { return std::make_unique<X11KeyboardHook>(); }

}  // namespace parlavine::keyboard
