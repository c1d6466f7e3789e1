#include "device/published_text.h"

namespace tarsel {

const std::string& PublishedText::TextOf(const Json::Value& object, TextWriter write) {
  if (!state_) state_ = std::make_unique<State>();
  if (!state_->current) {
    std::string& text = state_->text;
    write(object, text);
    // The buffer grew by doubling: keep room for a text a little longer
    // than this one, not twice as long.
    const std::size_t room = text.size() + text.size() / 32;
    if (text.capacity() > room + 4096) {
      std::string fitted;
      fitted.reserve(room);
      fitted = text;
      text.swap(fitted);
    }
    state_->current = !state_->shared;
  }
  return state_->text;
}

void PublishedText::Changed() {
  if (state_) state_->current = false;
}

void PublishedText::Shared() {
  if (!state_) state_ = std::make_unique<State>();
  state_->shared = true;
  state_->current = false;
}

}  // namespace tarsel
