#include "fuzz/spare_object.h"

#include <mutex>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "publish/ordered_write.h"
#include "publish/publish_plan.h"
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
  member_count_ = spare_.size();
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
  if (kept.size() != member_count_) {
    // The members a rebuild writes are the plan's members: one walk beside
    // them finds the members that are not written by a rebuild.
    std::vector<std::string> extra;
    tarsel::WalkBesideSlots(
        kept.begin(), kept.end(), tarsel::MemberName(), tarsel::ThePublishPlan().members,
        [&extra](Json::Value::iterator it, const tarsel::PublishedSlot* slot) {
          if (slot == nullptr) extra.emplace_back(tarsel::MemberName()(it));
        },
        [](const tarsel::PublishedSlot&) {});
    for (const std::string& name : extra) kept.removeMember(name);
  }
  // Nothing the targets do adds to "AlertArray"; an object whose flags were
  // changed from outside (through the address of request 803) is dropped.
  const Json::Value* alerts = kept.find(kAlertArray, kAlertArray + sizeof(kAlertArray) - 1);
  if (kept.size() == member_count_ && alerts != nullptr && alerts->isObject() &&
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
