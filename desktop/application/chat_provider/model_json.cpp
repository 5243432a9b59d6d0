#include "desktop/application/chat_provider/model_json.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <utility>

#include "core/text/text.hpp"

namespace zentova::app {

namespace {

// Every opening brace starts its own scanner with a string flag and an escape flag. Scanned one
// by one, a text of nested or unclosed braces costs quadratic time. Instead all scanners run
// together: a scanner's future depends only on its lexical state (outside a string, inside, or
// just after a backslash inside), so at any position the live scanners form at most three
// tracks. Within a track every scanner sees the same braces, and the scanners are kept as a
// stack of depth levels (a level holds the scanners that close at the same brace). Tracks that
// reach the same state merge by splicing the smaller stack's levels into the larger; a merge
// destroys as many levels as it visits, so the whole pass stays linear.
enum State : std::size_t { kOutside = 0, kInString = 1, kEscaped = 2 };

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

struct Level {
  std::size_t head;
  std::size_t tail;
};

struct Track {
  bool alive = false;
  std::vector<Level> levels;  // innermost level last
};

State transition(State state, char c) {
  switch (state) {
    case kOutside:
      return c == '"' ? kInString : kOutside;
    case kInString:
      if (c == '\\') return kEscaped;
      return c == '"' ? kOutside : kInString;
    case kEscaped:
      return kInString;
  }
  return state;
}

}  // namespace

std::vector<std::string_view> extract_json_objects(std::string_view text) {
  const std::string_view trimmed = core::trim_view(text);
  const std::size_t n = trimmed.size();
  std::vector<std::string_view> result;
  if (trimmed.find('{') == std::string_view::npos) return result;

  std::vector<std::size_t> next(n, kNone);  // links the scanners of one level
  std::vector<std::size_t> end(n, kNone);   // closing brace of the scanner started at a brace
  std::array<Track, 3> tracks;

  auto merge_into = [&](Track& target, Track& source) {
    if (target.levels.size() < source.levels.size()) std::swap(target.levels, source.levels);
    auto big = target.levels.rbegin();
    for (auto small = source.levels.rbegin(); small != source.levels.rend(); ++small, ++big) {
      next[big->tail] = small->head;
      big->tail = small->tail;
    }
    source.levels.clear();
    source.alive = false;
  };

  for (std::size_t pos = 0; pos < n; ++pos) {
    const char c = trimmed[pos];
    Track& outside = tracks[kOutside];
    if (c == '{') {
      outside.alive = true;
      outside.levels.push_back({pos, pos});
    } else if (c == '}' && outside.alive) {
      const Level level = outside.levels.back();
      outside.levels.pop_back();
      for (std::size_t start = level.head; start != kNone; start = next[start]) end[start] = pos;
      if (outside.levels.empty()) outside.alive = false;
    }

    std::array<Track, 3> moved;
    for (std::size_t state = 0; state < 3; ++state) {
      if (!tracks[state].alive) continue;
      Track& target = moved[transition(static_cast<State>(state), c)];
      if (target.alive) {
        merge_into(target, tracks[state]);
      } else {
        target = std::move(tracks[state]);
        tracks[state] = Track{};
      }
    }
    tracks = std::move(moved);
  }

  for (std::size_t pos = 0; pos < n; ++pos) {
    if (trimmed[pos] == '{' && end[pos] != kNone) {
      result.push_back(trimmed.substr(pos, end[pos] - pos + 1));
    }
  }
  return result;
}

}  // namespace zentova::app
