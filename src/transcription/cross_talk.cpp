#include "transcription/cross_talk.h"

#include <algorithm>
#include <string>

#include "transcription/fixes.h"

namespace parlavine::transcription {
namespace {

constexpr size_t kTenth = 1600;       // samples
constexpr size_t kMinRun = 4;         // words
constexpr int64_t kSameMoment = 210;  // centiseconds: 1.5 s, and the 0.6 s an echo may come late
constexpr int64_t kFirst = 10;        // centiseconds: which of two repeats comes first
constexpr double kLouder = 2.0;       // 3 dB

// Words that two people say at once by themselves: a run of nothing else is no repeat.
constexpr std::string_view kCommon[] = {
    "yes",  "yeah", "yep",  "no",   "okay", "ok",     "right", "sure", "thank", "thanks", "you", "so",
    "much", "very", "oh",   "ah",   "uh",   "um",     "mhm",   "hmm",  "hi",    "hello",  "bye", "goodbye",
    "see",  "well", "good", "great", "fine", "alright", "all",  "i",    "a",     "the",    "and", "it"};

bool common(const std::string& key) { return std::find(std::begin(kCommon), std::end(kCommon), key) != std::end(kCommon); }

struct Piece {
  TrackTurn* turn;
  std::vector<std::string_view> words;
  std::vector<std::string> keys;
  std::vector<bool> repeated;

  // Centiseconds: the word's place in the piece's span.
  int64_t time(size_t w) const {
    const int64_t from = turn->turn.start, span = std::max<int64_t>(turn->end - from, 0);
    return from + int64_t(double(span) * (double(w) + 0.5) / double(words.size()));
  }
};

Piece piece_of(TrackTurn& t) {
  Piece p{&t, split_words(t.turn.text), {}, {}};
  for (auto w : p.words) p.keys.push_back(normalise_word(w));
  p.repeated.assign(p.words.size(), false);
  return p;
}

// Mean of a track's levels from `from` to `to` (centiseconds, both included).
double level_over(std::span<const float> levels, int64_t from, int64_t to) {
  const size_t a = size_t(std::max<int64_t>(from, 0) / 10), b = size_t(std::max<int64_t>(to, 0) / 10);
  double sum = 0;
  size_t n = 0;
  for (size_t i = a; i <= b && i < levels.size(); ++i, ++n) sum += levels[i];
  return n ? sum / double(n) : 0.0;
}

// Every run of kMinRun or more words that `a` and `b` share at the same moment marks the words of the
// quieter (or later) piece.
void mark_repeats(Piece& a, std::span<const float> a_levels, Piece& b, std::span<const float> b_levels) {
  const size_t n = a.words.size(), m = b.words.size();
  for (size_t i0 = 0; i0 < n; ++i0) {
    for (size_t j0 = 0; j0 < m; ++j0) {
      // Only maximal runs: start where the diagonal's run starts.
      if (i0 > 0 && j0 > 0 && !a.keys[i0 - 1].empty() && a.keys[i0 - 1] == b.keys[j0 - 1]) continue;
      size_t len = 0;
      bool only_common = true;
      while (i0 + len < n && j0 + len < m && !a.keys[i0 + len].empty() && a.keys[i0 + len] == b.keys[j0 + len]) {
        only_common = only_common && common(a.keys[i0 + len]);
        ++len;
      }
      if (len < kMinRun || only_common) continue;
      const int64_t ta = (a.time(i0) + a.time(i0 + len - 1)) / 2, tb = (b.time(j0) + b.time(j0 + len - 1)) / 2;
      if (std::abs(ta - tb) > kSameMoment) continue;
      const double la = level_over(a_levels, a.time(i0), a.time(i0 + len - 1)),
                   lb = level_over(b_levels, b.time(j0), b.time(j0 + len - 1));
      Piece* copy = nullptr;
      size_t at = 0;
      if (la >= kLouder * lb || (lb < kLouder * la && ta + kFirst <= tb)) copy = &b, at = j0;
      else if (lb >= kLouder * la || tb + kFirst <= ta) copy = &a, at = i0;
      if (!copy) continue;  // as loud and at once: which side said them cannot be told
      std::fill_n(copy->repeated.begin() + long(at), len, true);
    }
  }
}

}  // namespace

std::vector<float> tenth_levels(std::span<const float> samples) {
  std::vector<float> out((samples.size() + kTenth - 1) / kTenth, 0.0f);
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t a = i * kTenth, b = std::min(samples.size(), a + kTenth);
    double sum = 0;
    for (size_t j = a; j < b; ++j) sum += double(samples[j]) * double(samples[j]);
    out[i] = float(sum / double(b - a));
  }
  return out;
}

void remove_cross_talk(std::vector<TrackTranscript>& tracks, std::span<const std::vector<float>> levels) {
  std::vector<std::vector<Piece>> pieces(tracks.size());
  for (size_t k = 0; k < tracks.size(); ++k)
    for (auto& t : tracks[k].turns) pieces[k].push_back(piece_of(t));
  auto levels_of = [&](size_t k) { return k < levels.size() ? std::span<const float>(levels[k]) : std::span<const float>(); };
  for (size_t k = 0; k < tracks.size(); ++k)
    for (size_t l = k + 1; l < tracks.size(); ++l)
      for (auto& a : pieces[k])
        for (auto& b : pieces[l])
          if (a.turn->turn.start <= b.turn->end + kSameMoment && b.turn->turn.start <= a.turn->end + kSameMoment)
            mark_repeats(a, levels_of(k), b, levels_of(l));
  for (size_t k = 0; k < tracks.size(); ++k) {
    for (auto& p : pieces[k]) {
      const size_t repeated = size_t(std::count(p.repeated.begin(), p.repeated.end(), true));
      if (2 * repeated <= p.words.size()) continue;
      std::vector<std::string_view> kept;
      for (size_t w = 0; w < p.words.size(); ++w)
        if (!p.repeated[w]) kept.push_back(p.words[w]);
      p.turn->turn.text = join_words(kept);
    }
    auto& turns = tracks[k].turns;
    turns.erase(std::remove_if(turns.begin(), turns.end(), [](const TrackTurn& t) { return t.turn.text.empty(); }),
                turns.end());
  }
}

}  // namespace parlavine::transcription
