/*
 * Returns the kept text while it is current, otherwise rewrites it in the same buffer.
 */
#include "publish/published_text.h"

#include "publish/compact_text.h"

namespace tarsel {

const std::string& PublishedText::TextOf(const Json::Value& object) {
  if (current_) return text_;
  WriteCompactText(object, text_);
  current_ = !shared_;
  return text_;
}

}  // namespace tarsel
