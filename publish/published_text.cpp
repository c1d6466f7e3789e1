#include "publish/published_text.h"

#include "publish/compact_text.h"

namespace tarsel {

const std::string& PublishedText::TextOf(const Json::Value& object) {
  if (!state_) state_ = std::make_unique<State>();
  if (!state_->current) {
    WriteCompactText(object, state_->text);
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
