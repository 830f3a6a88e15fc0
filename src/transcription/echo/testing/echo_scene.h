// Test helper: the two tracks of a call as loudspeakers, a room, the capture's clocks and a sidetone make
// them, from the recorded conversations of tests/fixtures/real-voices.sh (fixtures/real/NAME.json with
// NAME-call.wav, NAME-user.wav and NAME-room.wav). Header-only; tests and benchmarks share it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "transcription/echo/echo.h"
#include "transcription/resample.h"
#include "transcription/vad.h"

namespace parlavine::transcription::testing {

// How the microphone hears the call, and what the call track holds besides the other side.
struct EchoScene {
  std::string name;
  bool echo = true;          // false: headphones
  double below_db = 6;       // the echo's level under the call's (whole tracks)
  double delay_s = 0.04;     // the echo behind the call track (negative: the call track trails its echo)
  bool reverb = true;        // the room (the call through a long reverb), else the call itself
  double noise_dbfs = -62;   // the microphone's noise floor
  double drift_ppm = 0;      // the output's clock fast against the microphone's: the echo falls behind
  double pad_at_s = -1;      // from here on one track is pad_s late (the capture padded it with silence)
  bool pad_call = false;     // the call track padded, else the microphone
  double pad_s = 0.2;        // negative: that much of the track dropped instead
  double creep_s = 0;        // the echo's delay growing by this much over the first creep_over_s (a buffer)
  double creep_over_s = 0;
  double dropout_at_s = -1;  // the call track digital silence for dropout_s from here (the echo still heard)
  double dropout_s = 0.5;
  double sidetone_delay_s = -1;  // the user's voice returned in the call this much later (off when < 0)
  double sidetone_below_db = 10;  // ... and this far under the user's voice
};

// The loudspeaker scenes: each level at two delays with and without the room, each delay at 6 and 15 dB,
// both noise floors at 15 dB, and headphones, with and without the user's voice returned in the call.
inline std::vector<EchoScene> echo_grid() {
  std::vector<EchoScene> out;
  for (double below : {3.0, 6.0, 12.0, 15.0, 20.0})
    for (double delay : {0.04, 0.15})
      for (bool reverb : {false, true}) {
        EchoScene s;
        s.below_db = below, s.delay_s = delay, s.reverb = reverb;
        out.push_back(s);
      }
  for (double delay : {0.005, 0.3, -0.03})
    for (double below : {6.0, 15.0}) {
      EchoScene s;
      s.below_db = below, s.delay_s = delay;
      out.push_back(s);
    }
  for (double noise : {-70.0, -50.0}) {
    EchoScene s;
    s.below_db = 15, s.delay_s = 0.06, s.noise_dbfs = noise;
    out.push_back(s);
  }
  {
    EchoScene s;
    s.below_db = 20, s.delay_s = 0.06, s.noise_dbfs = -55;
    out.push_back(s);
  }
  {
    EchoScene s;
    s.echo = false;
    out.push_back(s);
  }
  for (double d : {0.03, 0.1, 0.2})
    for (double below : {10.0, 20.0}) {
      EchoScene s;
      s.echo = false, s.sidetone_delay_s = d, s.sidetone_below_db = below;
      out.push_back(s);
    }
  for (auto& s : out) {
    char b[160];
    if (!s.echo && s.sidetone_delay_s < 0) std::snprintf(b, sizeof b, "headphones");
    else if (!s.echo) std::snprintf(b, sizeof b, "sidetone %.0f ms %.0f dB", s.sidetone_delay_s * 1000, s.sidetone_below_db);
    else std::snprintf(b, sizeof b, "%.0f dB %.0f ms %s noise %.0f", s.below_db, s.delay_s * 1000, s.reverb ? "reverb" : "dry", s.noise_dbfs);
    s.name = b;
  }
  return out;
}

// The user's voice returned in the call (a sidetone, a loopback, the other side's speakerphone) 30-500 ms
// after the microphone and 6-20 dB under the user's, with headphones; and with loudspeakers whose echo is 6
// or 15 dB under the call, 40 or 150 ms behind it (no room: the echo brings the returned voice again).
inline std::vector<EchoScene> returned_voice_grid() {
  std::vector<EchoScene> out;
  char b[160];
  for (double d : {0.03, 0.1, 0.2, 0.3, 0.5})
    for (double below : {6.0, 10.0, 15.0, 20.0}) {
      EchoScene s;
      s.echo = false, s.sidetone_delay_s = d, s.sidetone_below_db = below;
      std::snprintf(b, sizeof b, "returned %.0f ms %.0f dB", d * 1000, below);
      s.name = b;
      out.push_back(s);
    }
  for (double below : {6.0, 15.0})
    for (double delay : {0.04, 0.15})
      for (auto [d, under] : {std::pair{0.1, 6.0}, std::pair{0.3, 15.0}}) {
        EchoScene s;
        s.below_db = below, s.delay_s = delay, s.reverb = false, s.sidetone_delay_s = d, s.sidetone_below_db = under;
        std::snprintf(b, sizeof b, "%.0f dB %.0f ms dry, returned %.0f ms %.0f dB", below, delay * 1000, d * 1000, under);
        s.name = b;
        out.push_back(s);
      }
  return out;
}

// The long calls: a steady echo 6 dB under the call, 40 ms behind it in the room, then the same with the
// output's clock drifting, and with one track padded with 0.2 s of silence at 10 minutes.
inline std::vector<EchoScene> long_echo_scenes() {
  std::vector<EchoScene> out;
  auto add = [&](const char* name, double ppm, double pad_at, bool pad_call) {
    EchoScene s;
    s.name = name, s.below_db = 6, s.delay_s = 0.04, s.drift_ppm = ppm, s.pad_at_s = pad_at, s.pad_call = pad_call;
    out.push_back(s);
  };
  add("steady", 0, -1, false);
  add("drift 50 ppm", 50, -1, false);
  add("drift 100 ppm", 100, -1, false);
  add("drift -100 ppm", -100, -1, false);
  add("microphone padded 0.2 s at 10 min", 0, 600, false);
  add("call padded 0.2 s at 10 min", 0, 600, true);
  return out;
}

struct Utterance {
  bool user = false;
  std::string text;
  double start_s = 0, end_s = 0;  // voiced
};

// A recorded call, repeated to at least `min_seconds`.
struct Conversation {
  std::vector<float> call, user, room;
  std::vector<Utterance> lines;
  std::vector<std::string> other_names;
  double seconds() const { return double(call.size()) / 16000.0; }
};

inline Conversation load_conversation(const std::filesystem::path& dir, const std::string& name,
                                      double min_seconds = 0) {
  Conversation c;
  auto j = nlohmann::json::parse(std::ifstream(dir / (name + ".json")));
  auto load = [&](const std::string& key) { return load_track_16k(dir / j[key].get<std::string>()).value(); };
  std::vector<float> call = load("call"), user = load("user"), room = load("room");
  const size_t n = call.size();
  user.resize(n, 0.0f);
  room.resize(n, 0.0f);
  std::vector<Utterance> lines;
  for (const auto& s : j["segments"])
    lines.push_back({s["speaker"] == "user", s["text"], s["start_s"].get<double>(), s["end_s"].get<double>()});
  for (const auto& o : j["other_names"]) c.other_names.push_back(o);
  do {
    const double at = c.seconds();
    c.call.insert(c.call.end(), call.begin(), call.end());
    c.user.insert(c.user.end(), user.begin(), user.end());
    c.room.insert(c.room.end(), room.begin(), room.end());
    for (auto l : lines) {
      l.start_s += at;
      l.end_s += at;
      c.lines.push_back(l);
    }
  } while (c.seconds() < min_seconds);
  return c;
}

inline double rms(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += double(v) * v;
  return x.empty() ? 0.0 : std::sqrt(s / double(x.size()));
}

// x at fractional position t (windowed sinc, 32 taps); zero outside.
inline float sample_at(const std::vector<float>& x, double t) {
  const double base = std::floor(t), frac = t - base;
  if (frac < 1e-9) {
    const int64_t i = int64_t(base);
    return i >= 0 && i < int64_t(x.size()) ? x[size_t(i)] : 0.0f;
  }
  double v = 0;
  for (int k = -15; k <= 16; ++k) {
    const int64_t i = int64_t(base) + k;
    if (i < 0 || i >= int64_t(x.size())) continue;
    const double d = double(k) - frac, w = 0.5 + 0.5 * std::cos(M_PI * d / 16.5);
    v += x[size_t(i)] * w * std::sin(M_PI * d) / (M_PI * d);
  }
  return float(v);
}

// The sample of a track that a capture `late_s` behind from `pad_at` on writes at index i: zeros in the pad.
inline int64_t padded_index(int64_t i, int64_t pad_at, int64_t pad) {
  if (pad_at < 0 || i < pad_at) return i;
  return i < pad_at + pad ? -1 : i - pad;
}

// How much the echo's delay has crept by the scene's time t.
inline double creep_at(const EchoScene& s, double t) {
  return s.creep_over_s > 0 ? s.creep_s * std::clamp(t / s.creep_over_s, 0.0, 1.0) : 0.0;
}

struct SceneTracks {
  std::vector<float> call, mic;
  std::vector<float> mic_voice;  // the user's voice as the microphone has it (no echo, no noise)
  std::vector<float> mic_echo;   // the echo as the microphone has it
  std::vector<SpeechRange> call_speech;  // where the call track holds speech (as voice detection finds it)
};

inline SceneTracks make_scene(const Conversation& c, const EchoScene& s, uint32_t seed = 42) {
  const size_t n = c.call.size();
  const int64_t pad = int64_t(std::lround(s.pad_s * 16000)), pad_at = s.pad_at_s < 0 ? -1 : int64_t(s.pad_at_s * 16000);
  const int64_t drop_from = s.dropout_at_s < 0 ? -1 : int64_t(s.dropout_at_s * 16000);
  const int64_t drop_to = drop_from + int64_t(s.dropout_s * 16000);
  SceneTracks t;
  // The call as played, with the sidetone.
  std::vector<float> played = c.call;
  if (s.sidetone_delay_s >= 0) {
    const size_t d = size_t(s.sidetone_delay_s * 16000);
    const float g = float(std::pow(10.0, -s.sidetone_below_db / 20));
    for (size_t i = d; i < n; ++i) played[i] += g * c.user[i - d];
  }
  // The echo: the room (or the call) at the echo's level, through the output's clock and the delay.
  std::vector<float> source = s.reverb ? c.room : played;
  if (s.reverb && s.sidetone_delay_s >= 0) source = played;  // a sidetone comes with headphones
  const double scale = s.echo ? rms(c.call) / std::max(rms(source), 1e-12) * std::pow(10.0, -s.below_db / 20) : 0.0;
  t.call.resize(n);
  t.mic.resize(n);
  t.mic_voice.resize(n);
  t.mic_echo.resize(n);
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  const double noise = std::pow(10.0, s.noise_dbfs / 20);
  for (size_t i = 0; i < n; ++i) {
    const int64_t ci = s.pad_call ? padded_index(int64_t(i), pad_at, pad) : int64_t(i);
    const int64_t mi = s.pad_call ? int64_t(i) : padded_index(int64_t(i), pad_at, pad);
    const bool dropped = int64_t(i) >= drop_from && int64_t(i) < drop_to;
    t.call[i] = ci >= 0 && size_t(ci) < n && !dropped ? played[size_t(ci)] : 0.0f;
    if (mi < 0) continue;  // the pad: digital silence
    const double at = double(mi) * (1.0 - s.drift_ppm * 1e-6) - (s.delay_s + creep_at(s, double(mi) / 16000)) * 16000;
    t.mic_echo[i] = scale > 0 ? float(scale * sample_at(source, at)) : 0.0f;
    t.mic_voice[i] = c.user[size_t(mi)];
    t.mic[i] = t.mic_voice[i] + t.mic_echo[i] + float(noise * gauss(rng));
  }
  for (const auto& l : c.lines) {
    if (l.user && s.sidetone_delay_s < 0) continue;
    double a = l.start_s + (l.user ? s.sidetone_delay_s : 0), b = l.end_s + (l.user ? s.sidetone_delay_s : 0);
    if (s.pad_call && s.pad_at_s >= 0 && a >= s.pad_at_s) a += s.pad_s, b += s.pad_s;
    t.call_speech.emplace_back(uint64_t(std::max(0.0, a - 0.1) * 16000), std::min<uint64_t>(uint64_t((b + 0.1) * 16000), n));
  }
  std::sort(t.call_speech.begin(), t.call_speech.end());
  return t;
}

// Where the echo alone is in the microphone: the other side's lines as the echo brings them (the delay,
// the drift and the pad applied), less 0.5 s around every line of the user and 0.5 s after each line's end
// (the room's tail); in microphone samples.
inline std::vector<SpeechRange> echo_only(const Conversation& c, const EchoScene& s, size_t n) {
  std::vector<int8_t> mask(n, 0);  // 1 echo, -1 the user near
  const double pad_at = s.pad_at_s, pad = s.pad_s;
  auto mic_time = [&](double call_t) {  // where a moment of the call track is heard in the microphone
    double t = (call_t + s.delay_s + creep_at(s, call_t + s.delay_s)) / (1.0 - s.drift_ppm * 1e-6);
    if (pad_at >= 0 && !s.pad_call && t >= pad_at) t += pad;  // a call padded leaves the microphone as it was
    return t;
  };
  auto mark = [&](double a, double b, int8_t v) {
    for (size_t i = size_t(std::max(0.0, a) * 16000); i < n && double(i) < b * 16000; ++i)
      if (v < 0 || mask[i] == 0) mask[i] = v;
  };
  for (const auto& l : c.lines)
    if (!l.user) mark(mic_time(l.start_s), mic_time(l.end_s), 1);
  for (const auto& l : c.lines) {
    if (l.user) {
      const double a = pad_at >= 0 && !s.pad_call && l.start_s >= pad_at ? pad : 0.0;
      mark(l.start_s + a - 0.5, l.end_s + a + 0.5, -1);
    }
  }
  if (pad_at >= 0) mark(pad_at - 0.5, pad_at + 0.7, -1);
  std::vector<SpeechRange> out;
  for (size_t i = 0; i < n;) {
    if (mask[i] != 1) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && mask[j] == 1) ++j;
    if (j - i >= 3200) out.emplace_back(i, j);
    i = j;
  }
  return out;
}

// What the echo step made of a scene: the echo-only stretches taken down over the whole call and in its worst
// minute (from 5 s after a pad; the first minute left out of longer calls), the share of them the trimmed
// ranges keep, the share of the user's speech they keep and the user's level after the step against before.
struct EchoFigures {
  std::vector<double> minutes_db;  // per minute, 0 where a minute holds no echo-only stretch
  double down_db = 0, worst_minute_db = 0, echo_kept = 0, user_kept = 0, user_level_db = 0;
};

inline EchoFigures echo_figures(const Conversation& c, const EchoScene& s, const std::vector<float>& raw,
                                const std::vector<float>& cleaned, const std::vector<EchoFrame>& frames) {
  auto energy = [](const std::vector<float>& x, uint64_t a, uint64_t b) {
    double sum = 0;
    for (uint64_t j = a; j < b && j < x.size(); ++j) sum += double(x[j]) * x[j];
    return sum;
  };
  auto covered = [](const std::vector<SpeechRange>& r) {
    uint64_t n = 0;
    for (auto [a, b] : r) n += b - a;
    return n;
  };
  constexpr uint64_t kMinute = 60 * 16000;
  EchoFigures f;
  const auto echo = echo_only(c, s, raw.size());
  double before = 0, after = 0, worst = -1e9;
  for (uint64_t m = 0; m * kMinute < raw.size(); ++m) {
    double b = 0, a = 0;
    for (auto [from, to] : echo) {
      if (s.pad_at_s >= 0 && to > uint64_t(s.pad_at_s * 16000)) from = std::max(from, uint64_t((s.pad_at_s + 5) * 16000));
      from = std::max(from, m * kMinute), to = std::min(to, (m + 1) * kMinute);
      if (from >= to) continue;
      b += energy(raw, from, to), a += energy(cleaned, from, to);
    }
    f.minutes_db.push_back(b > 0 ? 10 * std::log10(a / b) : 0.0);
    if (b > 0 && (m > 0 || raw.size() <= 2 * kMinute)) worst = std::max(worst, f.minutes_db.back());
    before += b, after += a;
  }
  f.down_db = before > 0 ? 10 * std::log10(after / before) : 0.0;
  f.worst_minute_db = worst > -1e8 ? worst : 0.0;
  uint64_t kept = 0, all = 0;
  for (auto r : echo) {
    kept += covered(trim_echo_ranges(std::vector<SpeechRange>{r}, frames));
    all += r.second - r.first;
  }
  f.echo_kept = all ? double(kept) / double(all) : 0.0;
  uint64_t user_kept = 0, user_all = 0;
  double ub = 0, ua = 0;
  for (const auto& l : c.lines) {
    if (!l.user) continue;
    const double late = s.pad_at_s >= 0 && !s.pad_call && l.start_s >= s.pad_at_s ? s.pad_s : 0.0;
    const uint64_t a = uint64_t((l.start_s + late) * 16000);
    const uint64_t b = std::min<uint64_t>(uint64_t((l.end_s + late) * 16000), raw.size());
    user_kept += covered(trim_echo_ranges(std::vector<SpeechRange>{{a, b}}, frames));
    user_all += b - a;
    ub += energy(raw, a, b), ua += energy(cleaned, a, b);
  }
  f.user_kept = user_all ? double(user_kept) / double(user_all) : 0.0;
  f.user_level_db = ub > 0 ? 10 * std::log10(ua / ub) : 0.0;
  return f;
}

// The conversation `lead_s` later in both tracks (silence before it; negative: from that far into it on),
// cut to `seconds` (the lines cut with it).
inline Conversation shifted(const Conversation& c, double lead_s, double seconds) {
  const int64_t lead = int64_t(std::lround(lead_s * 16000)), n = int64_t(seconds * 16000);
  auto move = [&](const std::vector<float>& x) {
    std::vector<float> out(size_t(n), 0.0f);
    for (int64_t i = std::max<int64_t>(0, lead); i < n && i - lead < int64_t(x.size()); ++i) out[size_t(i)] = x[size_t(i - lead)];
    return out;
  };
  Conversation out;
  out.call = move(c.call), out.user = move(c.user), out.room = move(c.room);
  out.other_names = c.other_names;
  for (auto l : c.lines) {
    l.start_s += lead_s, l.end_s += lead_s;
    l.start_s = std::max(l.start_s, 0.0), l.end_s = std::min(l.end_s, seconds);
    if (l.start_s < l.end_s) out.lines.push_back(l);
  }
  return out;
}

// How far the echo-only stretches of the microphone's [from_s, to_s) are taken down (0 where there are none).
inline double echo_down_db(const Conversation& c, const EchoScene& s, const std::vector<float>& raw,
                           const std::vector<float>& cleaned, double from_s, double to_s) {
  double before = 0, after = 0;
  for (auto [a, b] : echo_only(c, s, raw.size())) {
    a = std::max<uint64_t>(a, uint64_t(from_s * 16000)), b = std::min<uint64_t>(b, uint64_t(to_s * 16000));
    for (uint64_t j = a; j < b; ++j) before += double(raw[j]) * raw[j], after += double(cleaned[j]) * cleaned[j];
  }
  return before > 0 ? 10 * std::log10(after / before) : 0.0;
}

// The share of the echo-only frames classed as the user's voice.
inline double echo_called_voice(const Conversation& c, const EchoScene& s, const std::vector<EchoFrame>& frames) {
  size_t voice = 0, all = 0;
  for (auto [a, b] : echo_only(c, s, frames.size() * kEchoFrameSamples))
    for (uint64_t f = a / kEchoFrameSamples; f < b / kEchoFrameSamples; ++f) ++all, voice += frames[f] == EchoFrame::kVoice;
  return all ? double(voice) / double(all) : 0.0;
}

// What taking the user's returned voice out of the call track made of a scene (`raw` the call track as read,
// `cleaned` after, `other` the other side alone as read, the conversation's call), over its 20 ms frames: where only the
// returned voice is there, how far it is taken down; where only the other side speaks, how its level
// changed; where both are (double talk), the other side's own voice kept (its share of the cleaned call) and
// what is left of the returned voice, in dB; and the share of the other side's speech that the classes keep.
struct ReturnedFigures {
  double returned_db = 0, other_db = 0, double_other_db = 0, double_returned_db = 0, other_kept = 0;
};

inline ReturnedFigures returned_figures(const Conversation& c, const std::vector<float>& raw,
                                        const std::vector<float>& cleaned, const std::vector<float>& other,
                                        const std::vector<EchoFrame>& frames) {
  constexpr size_t F = kEchoFrameSamples;
  constexpr double kSpeaks = 2e-6, kQuiet = 2e-8;  // mean squares: -57 dBFS (speaking), -77 dBFS (silent)
  const size_t n = std::min({raw.size(), cleaned.size(), other.size()});
  double returned[2] = {0, 0}, alone[2] = {0, 0}, cross = 0, own = 0, left[2] = {0, 0};
  for (size_t f = 0; (f + 1) * F <= n; ++f) {
    double o2 = 0, u2 = 0;
    for (size_t j = f * F; j < (f + 1) * F; ++j) {
      o2 += double(other[j]) * other[j];
      u2 += (double(raw[j]) - other[j]) * (double(raw[j]) - other[j]);
    }
    o2 /= F, u2 /= F;
    const bool speaks = o2 > kSpeaks, quiet = o2 < kQuiet, back = u2 > kSpeaks / 10;
    for (size_t j = f * F; j < (f + 1) * F; ++j) {
      const double r = raw[j], k = cleaned[j], o = other[j];
      if (back && quiet) returned[0] += (r - o) * (r - o), returned[1] += (k - o) * (k - o);
      if (speaks && !back) alone[0] += r * r, alone[1] += k * k;
      if (speaks && back) cross += k * o, own += o * o, left[0] += (r - o) * (r - o), left[1] += (k - o) * (k - o);
    }
  }
  uint64_t kept = 0, all = 0;
  for (const auto& l : c.lines) {
    if (l.user) continue;
    const uint64_t a = std::min<uint64_t>(n, uint64_t(l.start_s * 16000)), b = std::min<uint64_t>(n, uint64_t(l.end_s * 16000));
    for (auto [x, y] : trim_echo_ranges(std::vector<SpeechRange>{{a, b}}, frames)) kept += y - x;
    all += b - a;
  }
  auto db = [](const double (&v)[2]) { return v[0] > 0 && v[1] > 0 ? 10 * std::log10(v[1] / v[0]) : 0.0; };
  ReturnedFigures out;
  out.returned_db = db(returned);
  out.other_db = db(alone);
  out.double_other_db = own > 0 && cross > 0 ? 20 * std::log10(cross / own) : 0.0;
  out.double_returned_db = db(left);
  out.other_kept = all ? double(kept) / double(all) : 0.0;
  return out;
}

}  // namespace parlavine::transcription::testing
