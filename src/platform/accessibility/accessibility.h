// The desktop's accessibility tree, as far as the vocabulary learner needs it: which element has the
// keyboard focus, and the text of an element. The AT-SPI back end (atspi_accessibility.cpp) follows the
// focus through the bus's focus events and reads text through the Text interface; elements are the same
// when their bus name and object path are. FakeAccessibility (fake_accessibility.h) is the test double.
//
// Threads: any thread; the back end does its bus work on a thread of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace parlavine::accessibility {

struct ElementId {
  std::string bus_name;  // the application's unique name on the accessibility bus
  std::string path;      // the element's object path there
  bool operator==(const ElementId&) const = default;
};

inline constexpr std::size_t kMaxTextChars = 200'000;

class Accessibility {
 public:
  Accessibility() = default;
  Accessibility(const Accessibility&) = delete;
  Accessibility& operator=(const Accessibility&) = delete;
  virtual ~Accessibility() = default;

  // The element that has the keyboard focus now; none when nothing has it, when no focus was seen since
  // the back end started, or when the bus can't be reached.
  virtual std::optional<ElementId> focused_element() = 0;
  // The element's text (its first kMaxTextChars characters); none when it exposes no text, is gone, or
  // the call fails.
  virtual std::optional<std::string> read_text(const ElementId& element) = 0;
};

// The AT-SPI back end. It connects on first use and follows focus events from then on.
std::unique_ptr<Accessibility> make_atspi_accessibility();

}  // namespace parlavine::accessibility
