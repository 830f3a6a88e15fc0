// Test double of Accessibility: a focus and element texts set by the test, with a script of focus and
// text steps that each read advances.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/accessibility/accessibility.h"

namespace parlavine::accessibility {

class FakeAccessibility final : public Accessibility {
 public:
  std::optional<ElementId> focused_element() override {
    std::lock_guard<std::mutex> l(mu_);
    ++focus_queries_;
    return focus_;
  }
  std::optional<std::string> read_text(const ElementId& element) override {
    std::lock_guard<std::mutex> l(mu_);
    ++reads_;
    if (focus_move_ && reads_ == focus_move_->first) focus_ = focus_move_->second;
    auto it = texts_.find(element.bus_name + element.path);
    if (it == texts_.end() || it->second.empty()) return std::nullopt;
    std::optional<std::string> text = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();  // the last text stays
    return text;
  }

  void set_focus(std::optional<ElementId> element) {
    std::lock_guard<std::mutex> l(mu_);
    focus_ = std::move(element);
  }
  // Texts of `element` on successive reads; the last one repeats. A none in the list is a failed read.
  void set_texts(const ElementId& element, std::deque<std::optional<std::string>> texts) {
    std::lock_guard<std::mutex> l(mu_);
    texts_[element.bus_name + element.path] = std::move(texts);
  }
  // The focus moves to `element` right after the `read`-th read of any element's text.
  void move_focus_after_read(int read, std::optional<ElementId> element) {
    std::lock_guard<std::mutex> l(mu_);
    focus_move_ = {read, std::move(element)};
  }
  int reads() {
    std::lock_guard<std::mutex> l(mu_);
    return reads_;
  }

 private:
  std::mutex mu_;
  std::optional<ElementId> focus_;
  std::map<std::string, std::deque<std::optional<std::string>>> texts_;
  std::optional<std::pair<int, std::optional<ElementId>>> focus_move_;
  int focus_queries_ = 0;
  int reads_ = 0;
};

}  // namespace parlavine::accessibility
