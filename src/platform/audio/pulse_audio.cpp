// PulseAudio back end: one plain (non-threaded) main loop per connection, driven by the thread that uses
// it. The callbacks only copy what they are given.
#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/audio/audio.h"

namespace parlavine::audio {
namespace {

using Clock = std::chrono::steady_clock;

struct MainloopDeleter {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDeleter {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct StreamDeleter {
  void operator()(pa_stream* s) const {
    pa_stream_disconnect(s);
    pa_stream_unref(s);
  }
};
struct OperationDeleter {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopDeleter>;
using ContextPtr = std::unique_ptr<pa_context, ContextDeleter>;
using StreamPtr = std::unique_ptr<pa_stream, StreamDeleter>;
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

constexpr auto kConnectTimeout = std::chrono::seconds(5);

// A connection to the server with its own main loop. The context is destroyed before the loop.
struct Connection {
  MainloopPtr loop;
  ContextPtr context;

  std::string error_text() const { return pa_strerror(pa_context_errno(context.get())); }

  // Runs the loop once, waiting at most `wait`.
  bool iterate(std::chrono::microseconds wait) {
    pa_mainloop* m = loop.get();
    if (pa_mainloop_prepare(m, static_cast<int>(wait.count())) < 0) return false;
    if (pa_mainloop_poll(m) < 0) return false;
    return pa_mainloop_dispatch(m) >= 0;
  }

  // Runs the loop until `op` is done; fails when the connection breaks.
  Result<void> wait(pa_operation* raw) {
    if (!raw) return make_error(error_text());
    OperationPtr op(raw);
    while (pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get()))) return make_error(error_text());
      if (!iterate(std::chrono::milliseconds(100))) return make_error("Connection terminated");
    }
    return {};
  }
};

Result<Connection> connect(const std::string& client_name) {
  Connection c;
  c.loop.reset(pa_mainloop_new());
  if (!c.loop) return make_error("Couldn't create the audio main loop");
  c.context.reset(pa_context_new(pa_mainloop_get_api(c.loop.get()), client_name.c_str()));
  if (!c.context) return make_error("Couldn't create the audio context");
  if (pa_context_connect(c.context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return make_error(c.error_text());
  auto deadline = Clock::now() + kConnectTimeout;
  for (;;) {
    pa_context_state_t st = pa_context_get_state(c.context.get());
    if (st == PA_CONTEXT_READY) return c;
    if (!PA_CONTEXT_IS_GOOD(st)) return make_error(c.error_text());
    if (Clock::now() > deadline) return make_error("Timeout");
    if (!c.iterate(std::chrono::milliseconds(50))) return make_error("Connection terminated");
  }
}

struct ServerNames {
  std::string default_sink, default_source;
};

void on_server_info(pa_context*, const pa_server_info* info, void* user) {
  auto* out = static_cast<ServerNames*>(user);
  if (!info) return;
  if (info->default_sink_name) out->default_sink = info->default_sink_name;
  if (info->default_source_name) out->default_source = info->default_source_name;
}

void on_server_identity(pa_context*, const pa_server_info* info, void* user) {
  if (!info) return;
  char cookie[9];
  std::snprintf(cookie, sizeof cookie, "%08x", info->cookie);
  *static_cast<std::string*>(user) = std::string(info->host_name ? info->host_name : "") + "/" +
                                     (info->user_name ? info->user_name : "") + "/" + cookie;
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* user) {
  if (eol || !info || !info->monitor_source_name) return;
  *static_cast<std::string*>(user) = info->monitor_source_name;
}

void on_source_is_monitor(pa_context*, const pa_source_info* info, int eol, void* user) {
  if (eol || !info) return;
  *static_cast<int*>(user) = info->monitor_of_sink != PA_INVALID_INDEX ? 1 : 0;
}

// What a capture is on: the source to record and the default it follows (the default source's name, or
// the default sink's whose monitor is recorded).
struct ResolvedDevice {
  std::string source;
  std::string followed_default;
};

// Resolves the device now, so the stream stays on it.
Result<ResolvedDevice> resolve_device(Connection& c, CaptureDevice device, const CaptureOptions& options) {
  ServerNames names;
  PV_TRY_VOID(c.wait(pa_context_get_server_info(c.context.get(), on_server_info, &names)));
  if (device == CaptureDevice::kMicrophone) {
    if (names.default_source.empty()) return make_error("No default audio input device");
    if (options.refuse_monitor) {
      int monitor = -1;
      PV_TRY_VOID(c.wait(pa_context_get_source_info_by_name(c.context.get(), names.default_source.c_str(),
                                                            on_source_is_monitor, &monitor)));
      if (monitor != 0) return make_error(kNoMicrophone);
    }
    return ResolvedDevice{names.default_source, names.default_source};
  }
  if (names.default_sink.empty()) return make_error("No default audio output device");
  std::string monitor;
  PV_TRY_VOID(c.wait(pa_context_get_sink_info_by_name(c.context.get(), names.default_sink.c_str(),
                                                      on_sink_info, &monitor)));
  if (monitor.empty()) return make_error("The default audio output device has no monitor");
  return ResolvedDevice{monitor, names.default_sink};
}

// Watches the server's change events on its own connection: a new default device sets default_changed_.
class PulseCaptureStream final : public CaptureStream {
 public:
  PulseCaptureStream(Connection c, StreamPtr s, CaptureDevice device, ResolvedDevice resolved)
      : c_(std::move(c)), stream_(std::move(s)), device_(device), resolved_(std::move(resolved)) {
    pa_context_set_subscribe_callback(c_.context.get(), on_event, this);
    if (pa_operation* op = pa_context_subscribe(c_.context.get(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
      pa_operation_unref(op);
    // A change made before the subscription took effect is seen by asking once.
    if (pa_operation* op = pa_context_get_server_info(c_.context.get(), on_defaults, this)) pa_operation_unref(op);
  }
  ~PulseCaptureStream() override {
    pa_context_set_subscribe_callback(c_.context.get(), nullptr, nullptr);
    stream_.reset();
  }

  Result<void> read(std::vector<float>& out, std::chrono::milliseconds max_wait) override {
    auto deadline = Clock::now() + max_wait;
    for (;;) {
      PV_TRY_VOID(check_state());
      bool got = false;
      PV_TRY_VOID(drain(out, &got));
      if (got) return {};
      auto now = Clock::now();
      if (now >= deadline) return {};
      auto wait = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
      if (!c_.iterate(wait)) {
        server_lost_ = true;
        return make_error("Connection terminated");
      }
    }
  }

  std::string device_name() const override { return resolved_.source; }
  bool default_changed() const override { return default_changed_; }
  bool server_lost() const override { return server_lost_; }

 private:
  static void on_event(pa_context* c, pa_subscription_event_type_t type, uint32_t, void* user) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    if (pa_operation* op = pa_context_get_server_info(c, on_defaults, user)) pa_operation_unref(op);
  }

  static void on_defaults(pa_context* c, const pa_server_info* info, void* user) {
    auto* self = static_cast<PulseCaptureStream*>(user);
    if (!info) return;
    const char* now = self->device_ == CaptureDevice::kMicrophone ? info->default_source_name : info->default_sink_name;
    if (!now || self->resolved_.followed_default == now) return;
    if (self->device_ == CaptureDevice::kSystemOutput) {
      self->default_changed_ = true;
      return;
    }
    // A monitor made the default microphone is not followed.
    if (pa_operation* op = pa_context_get_source_info_by_name(c, now, on_new_source, user)) pa_operation_unref(op);
  }

  static void on_new_source(pa_context*, const pa_source_info* info, int eol, void* user) {
    if (eol || !info) return;
    if (info->monitor_of_sink == PA_INVALID_INDEX) static_cast<PulseCaptureStream*>(user)->default_changed_ = true;
  }

  Result<void> check_state() {
    pa_context_state_t cs = pa_context_get_state(c_.context.get());
    if (!PA_CONTEXT_IS_GOOD(cs)) {
      server_lost_ = true;
      return make_error(c_.error_text());
    }
    pa_stream_state_t ss = pa_stream_get_state(stream_.get());
    if (!PA_STREAM_IS_GOOD(ss)) return make_error(c_.error_text());
    return {};
  }

  Result<void> drain(std::vector<float>& out, bool* got) {
    pa_stream* s = stream_.get();
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0) return make_error(c_.error_text());
      if (bytes == 0) break;
      const auto* p = static_cast<const uint8_t*>(data);
      // Keep whole float samples; a partial one waits for the next fragment.
      for (size_t i = 0; i < bytes; ++i) {
        carry_[carried_++] = data ? p[i] : 0;
        if (carried_ == 4) {
          float f;
          std::memcpy(&f, carry_, 4);
          out.push_back(f);
          carried_ = 0;
        }
      }
      pa_stream_drop(s);
      *got = true;
    }
    return {};
  }

  Connection c_;
  StreamPtr stream_;
  CaptureDevice device_;
  ResolvedDevice resolved_;
  bool default_changed_ = false;
  bool server_lost_ = false;
  uint8_t carry_[4] = {};
  size_t carried_ = 0;
};

std::optional<uint32_t> declared_pid(const pa_proplist* props) {
  const char* pid = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
  if (!pid) return std::nullopt;
  char* end = nullptr;
  unsigned long v = std::strtoul(pid, &end, 10);
  if (!end || *end != '\0' || end == pid || v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

struct SourceKind {
  std::map<uint32_t, bool> is_monitor;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
  if (eol || !info) return;
  static_cast<SourceKind*>(user)->is_monitor[info->index] = info->monitor_of_sink != PA_INVALID_INDEX;
}

struct ClientList {
  const SourceKind* sources;
  std::vector<MicrophoneClient> out;
};

void on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* user) {
  if (eol || !info) return;
  auto* list = static_cast<ClientList*>(user);
  auto it = list->sources->is_monitor.find(info->source);
  if (it == list->sources->is_monitor.end() || it->second) return;  // unknown or a monitor
  MicrophoneClient c;
  c.stream_index = info->index;
  c.corked = info->corked != 0;
  if (const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME)) c.application_name = name;
  c.pid = declared_pid(info->proplist);
  list->out.push_back(std::move(c));
}

// The key module-stream-restore files a playback stream under: the one it noted on the stream, else the one
// it would pick (media role, application id, application name, media name, in that order).
std::string restore_key_of(const pa_proplist* props) {
  if (const char* noted = pa_proplist_gets(props, "module-stream-restore.id")) return noted;
  static constexpr std::pair<const char*, const char*> kBy[] = {
      {PA_PROP_MEDIA_ROLE, "media-role"},
      {PA_PROP_APPLICATION_ID, "application-id"},
      {PA_PROP_APPLICATION_NAME, "application-name"},
      {PA_PROP_MEDIA_NAME, "media-name"},
  };
  for (const auto& [prop, by] : kBy)
    if (const char* v = pa_proplist_gets(props, prop)) return std::string("sink-input-by-") + by + ":" + v;
  return {};
}

struct PlaybackList {
  uint32_t sink;
  uint32_t own_pid;
  std::vector<PlaybackStream> out;
};

// Writable streams on the default sink of other processes that say who they are.
void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
  if (eol || !info) return;
  auto* list = static_cast<PlaybackList*>(user);
  if (info->sink != list->sink || !info->volume_writable) return;
  auto pid = declared_pid(info->proplist);
  if (!pid || *pid == 0 || *pid == list->own_pid) return;
  PlaybackStream s;
  s.stream_index = info->index;
  s.pid = pid;
  if (const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME)) s.application_name = name;
  s.volumes.assign(info->volume.values, info->volume.values + info->volume.channels);
  s.restore_key = restore_key_of(info->proplist);
  list->out.push_back(std::move(s));
}

struct RememberedList {
  bool failed = false;
  std::vector<RememberedVolume> out;
};

void on_remembered(pa_context*, const pa_ext_stream_restore_info* info, int eol, void* user) {
  auto* list = static_cast<RememberedList*>(user);
  if (eol < 0) list->failed = true;
  if (eol || !info || !info->name) return;
  RememberedVolume r;
  r.key = info->name;
  if (info->volume.channels > 0 && info->volume.channels == info->channel_map.channels) {
    char map[PA_CHANNEL_MAP_SNPRINT_MAX];
    r.channel_map = pa_channel_map_snprint(map, sizeof map, &info->channel_map);
    r.volumes.assign(info->volume.values, info->volume.values + info->volume.channels);
  }
  if (info->device) r.device = info->device;
  r.muted = info->mute != 0;
  list->out.push_back(std::move(r));
}

void on_success(pa_context*, int ok, void* user) { *static_cast<int*>(user) = ok; }

Result<pa_cvolume> to_cvolume(const std::vector<uint32_t>& volumes) {
  if (volumes.empty() || volumes.size() > PA_CHANNELS_MAX) return make_error("Invalid argument");
  pa_cvolume cv;
  pa_cvolume_init(&cv);
  cv.channels = static_cast<uint8_t>(volumes.size());
  for (size_t i = 0; i < volumes.size(); ++i) cv.values[i] = std::min<uint32_t>(volumes[i], PA_VOLUME_MAX);
  return cv;
}

class PulseAudioSystem final : public AudioSystem {
 public:
  explicit PulseAudioSystem(std::string client_name) : client_name_(std::move(client_name)) {}

  Result<std::unique_ptr<CaptureStream>> open_capture(CaptureDevice device, CaptureOptions options) override {
    PV_TRY(Connection c, connect(client_name_));
    PV_TRY(ResolvedDevice resolved, resolve_device(c, device, options));
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSampleRate, 1};
    StreamPtr s(pa_stream_new(c.context.get(),
                              device == CaptureDevice::kMicrophone ? "microphone" : "system output", &spec,
                              nullptr));
    if (!s) return make_error(c.error_text());
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = kSampleRate * 4 / 50;  // 20 ms
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(s.get(), resolved.source.c_str(), &attr, flags) < 0) return make_error(c.error_text());
    auto deadline = Clock::now() + kConnectTimeout;
    for (;;) {
      pa_stream_state_t st = pa_stream_get_state(s.get());
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) return make_error(c.error_text());
      if (Clock::now() > deadline) return make_error("Timeout");
      if (!c.iterate(std::chrono::milliseconds(50))) return make_error("Connection terminated");
    }
    return std::unique_ptr<CaptureStream>(new PulseCaptureStream(std::move(c), std::move(s), device, std::move(resolved)));
  }

  Result<std::vector<MicrophoneClient>> microphone_clients() override {
    PV_TRY(Connection c, connect(client_name_ + " probe"));
    SourceKind sources;
    PV_TRY_VOID(c.wait(pa_context_get_source_info_list(c.context.get(), on_source, &sources)));
    ClientList list{&sources, {}};
    PV_TRY_VOID(c.wait(pa_context_get_source_output_info_list(c.context.get(), on_source_output, &list)));
    return std::move(list.out);
  }

  Result<std::vector<PlaybackStream>> playback_streams() override {
    PV_TRY(Connection c, connect(client_name_ + " volumes"));
    ServerNames names;
    PV_TRY_VOID(c.wait(pa_context_get_server_info(c.context.get(), on_server_info, &names)));
    if (names.default_sink.empty()) return make_error("No default audio output device");
    uint32_t sink = PA_INVALID_INDEX;
    PV_TRY_VOID(c.wait(pa_context_get_sink_info_by_name(
        c.context.get(), names.default_sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
          if (!eol && info) *static_cast<uint32_t*>(user) = info->index;
        },
        &sink)));
    if (sink == PA_INVALID_INDEX) return make_error("No default audio output device");
    PlaybackList list{sink, static_cast<uint32_t>(getpid()), {}};
    PV_TRY_VOID(c.wait(pa_context_get_sink_input_info_list(c.context.get(), on_sink_input, &list)));
    return std::move(list.out);
  }

  Result<void> set_playback_volumes(uint32_t stream_index, const std::vector<uint32_t>& volumes) override {
    PV_TRY(pa_cvolume cv, to_cvolume(volumes));
    PV_TRY(Connection c, connect(client_name_ + " volumes"));
    int success = 0;
    PV_TRY_VOID(c.wait(pa_context_set_sink_input_volume(c.context.get(), stream_index, &cv, on_success, &success)));
    if (!success) return make_error(c.error_text());
    return {};
  }

  Result<std::vector<RememberedVolume>> remembered_volumes() override {
    PV_TRY(Connection c, connect(client_name_ + " volumes"));
    RememberedList list;
    PV_TRY_VOID(c.wait(pa_ext_stream_restore_read(c.context.get(), on_remembered, &list)));
    if (list.failed) return make_error(c.error_text());
    return std::move(list.out);
  }

  Result<void> set_remembered_volume(const RememberedVolume& entry) override {
    if (entry.key.empty()) return make_error("Invalid argument");
    pa_ext_stream_restore_info info{};
    info.name = entry.key.c_str();
    pa_channel_map_init(&info.channel_map);
    pa_cvolume_init(&info.volume);
    if (!entry.volumes.empty()) {
      PV_TRY(info.volume, to_cvolume(entry.volumes));
      if (!pa_channel_map_parse(&info.channel_map, entry.channel_map.c_str()) ||
          info.channel_map.channels != info.volume.channels)
        return make_error("Invalid argument");
    }
    info.device = entry.device.empty() ? nullptr : entry.device.c_str();
    info.mute = entry.muted;
    PV_TRY(Connection c, connect(client_name_ + " volumes"));
    int success = 0;
    // Not applied to the streams playing now: they keep the volumes set on them.
    PV_TRY_VOID(c.wait(pa_ext_stream_restore_write(c.context.get(), PA_UPDATE_REPLACE, &info, 1, 0, on_success,
                                                   &success)));
    if (!success) return make_error(c.error_text());
    return {};
  }

  Result<void> forget_remembered_volume(const std::string& key) override {
    PV_TRY(Connection c, connect(client_name_ + " volumes"));
    const char* keys[] = {key.c_str(), nullptr};
    int success = 0;
    PV_TRY_VOID(c.wait(pa_ext_stream_restore_delete(c.context.get(), keys, on_success, &success)));
    if (!success) return make_error(c.error_text());
    return {};
  }

  Result<std::string> server_identity() override {
    PV_TRY(Connection c, connect(client_name_ + " probe"));
    std::string identity;
    PV_TRY_VOID(c.wait(pa_context_get_server_info(c.context.get(), on_server_identity, &identity)));
    if (identity.empty()) return make_error(c.error_text());
    return identity;
  }

 private:
  std::string client_name_;
};

}  // namespace

std::vector<uint32_t> scaled_volumes(const std::vector<uint32_t>& volumes, double factor) {
  std::vector<uint32_t> out;
  out.reserve(volumes.size());
  for (uint32_t v : volumes) out.push_back(pa_sw_volume_from_linear(factor * pa_sw_volume_to_linear(v)));
  return out;
}

std::unique_ptr<AudioSystem> make_pulse_audio_system(std::string client_name) {
  return std::make_unique<PulseAudioSystem>(std::move(client_name));
}

}  // namespace parlavine::audio
