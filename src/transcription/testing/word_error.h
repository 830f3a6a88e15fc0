// Test support: word error rate of a transcript against the fixtures' spoken sentences.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "transcription/fixes.h"

namespace parlavine::transcription::testing {

// The words of `text` as the fix matcher keys them (case and punctuation folded), with the numbers the
// engine writes as digits written out in English ("10" and "ten" are the same word spoken).
inline std::vector<std::string> norm_words(std::string_view text) {
  static const char* const kNumbers[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight",
                                         "nine", "ten", "eleven", "twelve"};
  std::vector<std::string> out;
  for (auto w : split_words(text)) {
    std::string k = normalise_word(w);
    if (k.empty()) continue;
    if (k.size() <= 2 && std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        std::stoi(k) <= 12)
      k = kNumbers[std::stoi(k)];
    out.push_back(k);
  }
  return out;
}

// Edit distance over words, divided by the reference's length.
inline double word_error_rate(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  std::vector<size_t> prev(hyp.size() + 1), cur(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  return ref.empty() ? 0.0 : double(prev[hyp.size()]) / double(ref.size());
}

// The sentences spoken in fixture `name` (its .json sidecar), joined by spaces.
inline std::string spoken_sentences(const std::filesystem::path& fixtures, const std::string& name) {
  auto j = nlohmann::json::parse(std::ifstream(fixtures / (name + ".json")));
  std::string out;
  for (const auto& s : j["segments"]) out += s["text"].get<std::string>() + " ";
  return out;
}

}  // namespace parlavine::transcription::testing
