#include "fuzz/spare_object.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "publish/ordered_write.h"
#include "publish/published_object.h"

namespace tarsel_fuzz {

namespace {
constexpr char kAlertArray[] = "AlertArray";
}  // namespace

SpareObject& SpareObject::Instance() {
  static SpareObject spare;
  return spare;
}

SpareObject::SpareObject() {
  tarsel::WritePublishedValues(SampleRecord(), spare_);
  names_ = spare_.getMemberNames();
  std::sort(names_.begin(), names_.end());
  alert_count_ = spare_[kAlertArray].size();
}

Json::Value SpareObject::Take() {
  Json::Value taken;
  taken.swap(spare_);
  return taken;
}

void SpareObject::Recycle(Json::Value& object) {
  Json::Value kept;
  kept.swap(object);
  if (!kept.isObject()) return;
  if (kept.size() != names_.size()) {
    // Members iterate in byte order, as names_ is sorted: one walk over
    // both finds the members that are not written by a rebuild.
    std::vector<std::string> extra;
    auto known = names_.begin();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      const char* end = nullptr;
      const char* begin = it.memberName(&end);
      const std::string_view name(begin, static_cast<std::size_t>(end - begin));
      while (known != names_.end() && std::string_view(*known) < name) ++known;
      if (known == names_.end() || std::string_view(*known) != name) extra.emplace_back(name);
    }
    for (const std::string& name : extra) kept.removeMember(name);
  }
  // Nothing the targets do adds to "AlertArray"; an object whose flags were
  // changed from outside (through the address of request 803) is dropped.
  const Json::Value* alerts = kept.find(kAlertArray, kAlertArray + sizeof(kAlertArray) - 1);
  if (kept.size() == names_.size() && alerts != nullptr && alerts->isObject() &&
      alerts->size() == alert_count_) {
    spare_.swap(kept);
  }
}

FuzzDevice::~FuzzDevice() { SpareObject::Instance().Recycle(json_data); }

void FuzzDevice::GenJsonData() {
  {
    std::lock_guard<std::mutex> lock(json_mutex);
    if (json_data.isNull() && !tarsel::SameRoundTime(last_round_time, json_time)) {
      ChangeJsonData() = SpareObject::Instance().Take();
    }
  }
  tarsel_q5::GenJsonData();
}

}  // namespace tarsel_fuzz
