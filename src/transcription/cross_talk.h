// One sound written twice: where a piece of one track repeats four or more consecutive words that a piece
// of the other track holds at the same moment, the two are the same voice heard on both tracks (the other
// side's echo in the microphone, or the user's own voice returned in the call). The words stay on the track
// where they are louder (at about the same level, where they come first) and leave the other's piece.
// Pure functions; any thread.
#pragma once

#include <span>
#include <vector>

#include "transcription/track.h"

namespace parlavine::transcription {

// Mean square of every 0.1 s of a track (the last, partial tenth included).
std::vector<float> tenth_levels(std::span<const float> samples);

// Takes the words each track's pieces repeat of another track's out of the quieter (or later) one. A repeat
// is a run of 4 or more consecutive words (by normalise_word), not all of them common ones ("yes", "okay",
// "thank you"), whose times lie within 2.1 s of each other (1.5 s, plus the 0.6 s an echo may come late);
// a word's time is its place in its piece's span. A piece loses its repeated words only when they are more
// than half of its words, and goes when nothing is left; other pieces stay whole. `levels[k]` are the
// tenth_levels of track k as it was transcribed; a track without levels is judged quiet.
void remove_cross_talk(std::vector<TrackTranscript>& tracks, std::span<const std::vector<float>> levels);

}  // namespace parlavine::transcription
