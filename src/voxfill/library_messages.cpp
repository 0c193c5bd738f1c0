#include "voxfill/library_messages.h"

#include <memory>

#include "fortio/fortio.h"
#include "voxfill/engine.h"

namespace voxfill {

namespace {

// Heads of the lines the two libraries print at a record's set-up, each as
// the log carries it (list-directed lines begin with a blank): the
// coordinate library's warnings (" * VURARURO/cp_geo_dipole_dir: Warning!
// year=...", src/vuraruro/time_param.cpp) and errors ("*** Vuraruro/..."),
// and the two lines of the field library's year warning (RECALC_08,
// src/magfield/epoch.cpp).
constexpr std::string_view library_heads[] = {
    " * VURARURO/",
    " *** Vuraruro/",
    " **** RECALC_08 WARNS:",
    "      CALCULATIONS WILL BE DONE FOR IYEAR=",
};

}  // namespace

bool is_library_message(std::string_view line) {
  for (const std::string_view head : library_heads) {
    if (line.starts_with(head)) return true;
  }
  return false;
}

library_message_filter::library_message_filter()
    : next_(fortio::set_thread_output_sink({write, this})), installed_(true) {}

library_message_filter::~library_message_filter() { release(); }

void library_message_filter::write(void* context, std::string_view text) {
  static_cast<library_message_filter*>(context)->take(text);
}

void library_message_filter::forward(std::string_view text) const {
  if (text.empty()) return;
  if (next_.write) {
    next_.write(next_.context, text);
    return;
  }
  // The default sink is standard output, reached through fortio's writer.
  const fortio::output_sink self = fortio::set_thread_output_sink(next_);
  fortio::write_out(text);
  fortio::set_thread_output_sink(self);
}

void library_message_filter::forward_held_empty_lines() {
  for (; held_empty_ > 0; --held_empty_) forward("\n");
}

library_message_filter::outcome library_message_filter::classify(std::string_view line) {
  if (line.empty()) {
    // The field library frames its warning with empty lines. One after a
    // message shown is part of it; after one held back, held back with it;
    // after an ordinary line it may open the next message: held until the
    // next line that is not empty tells.
    if (last_ == last_line::message_shown) return outcome::shown;
    if (last_ == last_line::ordinary) ++held_empty_;
    return outcome::held;
  }
  const bool empty_before = held_empty_ > 0;
  if (!is_library_message(line)) {
    last_ = last_line::ordinary;
    return empty_before ? outcome::shown_after_empty_lines : outcome::shown;
  }
  if (last_found_ < messages_.size() && messages_[last_found_].text == line) {
    ++messages_[last_found_].repeats;
  } else {
    std::size_t i = 0;
    while (i < messages_.size() && messages_[i].text != line) ++i;
    if (i == messages_.size()) {
      messages_.push_back({std::string(line), 0});
      last_found_ = i;
      last_ = last_line::message_shown;
      return empty_before ? outcome::shown_after_empty_lines : outcome::shown;
    }
    ++messages_[i].repeats;
    last_found_ = i;
  }
  held_empty_ = 0;
  last_ = last_line::message_held;
  return outcome::held;
}

void library_message_filter::take(std::string_view text) {
  if (!partial_.empty()) {
    const std::size_t end = text.find('\n');
    partial_.append(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
    const outcome o = classify(partial_);
    if (o == outcome::shown_after_empty_lines) forward_held_empty_lines();
    if (o != outcome::held) {
      forward(partial_);
      forward("\n");
    }
    partial_.clear();
  }
  // Lines written in their place go on in one piece, from `shown_from` to
  // the line being looked at.
  std::size_t shown_from = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      // Whether it is a message is known at its line feed.
      forward(text.substr(shown_from, at - shown_from));
      partial_.assign(text.substr(at));
      return;
    }
    const outcome o = classify(text.substr(at, end - at));
    if (o != outcome::shown) forward(text.substr(shown_from, at - shown_from));
    if (o == outcome::shown_after_empty_lines) forward_held_empty_lines();
    if (o == outcome::held) shown_from = end + 1;
    if (o == outcome::shown_after_empty_lines) shown_from = at;
    at = end + 1;
  }
  forward(text.substr(shown_from));
}

void library_message_filter::release() {
  if (!installed_) return;
  // An unfinished line is written as it is; empty lines held are written.
  forward_held_empty_lines();
  forward(partial_);
  partial_.clear();
  fortio::set_thread_output_sink(next_);
  installed_ = false;
}

void library_message_filter::finish() {
  release();
  for (const message& m : messages_) {
    if (m.repeats == 0) continue;
    const std::size_t first = m.text.find_first_not_of(' ');
    fortio::print("library message shown once above, repeated ", m.repeats, " more times: ",
                  std::string_view(m.text).substr(first));
  }
}

library_message_log::library_message_log() : filter_(std::make_unique<library_message_filter>()) {}

library_message_log::~library_message_log() = default;

void library_message_log::finish() { filter_->finish(); }

}  // namespace voxfill
