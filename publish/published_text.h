// The text of request 801, kept between requests while the published
// object provably stays as it was.
#pragma once

#include <string>

#include <json/value.h>

namespace tarsel {

// Caches the compact text (WriteCompactText) of one published object.
// The kept text is current from the request that wrote it until the first
// of these events, each of which its owner reports:
//   - Changed(): a rebuild of the object, a check pass of the end of a
//     round (its lookups add null members), a new setting;
//   - Shared(): the object's address was handed out (request 803). Its
//     holder may write the object at any time without a call into the
//     device, so from then on no text is ever kept: every request writes
//     it anew from the live object.
// Whoever changes the object in any other way must call Changed(). The
// owner guards the cache with the object's lock.
class PublishedText {
 public:
  // The text of `object`, which must be the object whose events this cache
  // is told: the kept one when current, else written now (and kept, unless
  // shared). Valid until the next call on this cache.
  const std::string& TextOf(const Json::Value& object);

  void Changed() { current_ = false; }
  void Shared() {
    shared_ = true;
    current_ = false;
  }

 private:
  std::string text_;  // empty, with no buffer, until the first request
  bool current_ = false;
  bool shared_ = false;
};

}  // namespace tarsel
