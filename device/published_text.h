// The text of request 801, kept between requests while the published
// object provably stays as it was.
#pragma once

#include <memory>
#include <string>

#include <json/value.h>

namespace tarsel {

// Writes the text of `object` into `text`, replacing what it held.
using TextWriter = void (*)(const Json::Value& object, std::string& text);

// Caches the text of one published object, as the writer given to TextOf
// writes it. The kept text is current from the request that wrote it until
// the first of these events, each of which its owner reports:
//   - Changed(): a rebuild of the object, a check pass of the end of a
//     round (its lookups add null members), a new setting. The setting
//     step writes nothing into the object; it counts as a change so that
//     configuring a device always gives a text of the live object, also
//     after a write into the object that nobody reported (the member is
//     public, as the host's layout names it);
//   - Shared(): the object's address was handed out (request 803). Its
//     holder may write the object at any time without a call into the
//     device, so from then on no text is ever kept: every request writes
//     it anew from the live object.
// Whoever changes the object in any other way must call Changed(). The
// owner guards the cache with the object's lock.
class PublishedText {
 public:
  // The text of `object`, which must be the object whose events this cache
  // is told: the kept one when current, else written now by `write` (and
  // kept, unless shared). Every call gives the same `write`. Valid until
  // the next call on this cache.
  const std::string& TextOf(const Json::Value& object, TextWriter write);

  void Changed();
  void Shared();

 private:
  struct State {
    std::string text;
    bool current = false;
    bool shared = false;
  };
  // Made by the first request or hand-out, so that a device that never
  // serves one keeps nothing but this pointer.
  std::unique_ptr<State> state_;
};

}  // namespace tarsel
