// The one shortcut of the fuzz targets, the published object kept from one
// input to the next, and the driver that uses it.
#pragma once

#include <json/value.h>

#include "plugin/tarsel_q5.h"

namespace tarsel_fuzz {

// The one shortcut of the targets: a published object kept from one input
// to the next. The first rebuild of a new device creates the object's 7,128
// members one by one, which costs several times what a rebuild of an
// existing object does; a fresh device is given this object just before its
// first rebuild, so that the rebuild overwrites members that are there.
//
// Caches: one object holding exactly the members that a rebuild writes (the
// head values, the cells, "AlertArray" and "更新时间"), with the values of some
// earlier record. Every rebuild writes every one of those members, nested
// ones included, so the rebuild of this object gives what the rebuild of a
// null object gives.
// Invalidated by: members that are not written by a rebuild (the check
// passes add the names they look up as null members); Recycle removes
// every such member before the object is kept. An object that is not a JSON
// object (never rebuilt), or whose "AlertArray" is not the object of flags
// a rebuild writes, is not kept.
class SpareObject {
 public:
  // The process's spare object, first built from SampleRecord().
  static SpareObject& Instance();
  // Takes the spare object, or null when there is none.
  Json::Value Take();
  // Keeps `object`, once it holds only the members a rebuild writes. Leaves
  // `object` null.
  void Recycle(Json::Value& object);
  bool empty() const { return spare_.isNull(); }

 private:
  SpareObject();
  Json::ArrayIndex member_count_ = 0;  // the members a rebuild writes
  Json::ArrayIndex alert_count_ = 0;   // the flags in "AlertArray"
  Json::Value spare_;
};

// The driver with the spare object: its first rebuild starts from
// SpareObject's object, if there is one; it gives the object back when it is
// destroyed. Everything else is tarsel_q5's own.
class FuzzDevice : public tarsel_q5 {
 public:
  ~FuzzDevice() override;
  void GenJsonData() override;
};

}  // namespace tarsel_fuzz
