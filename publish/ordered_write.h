// The rebuild of the published object: every value of the record written
// in one ordered walk over the object's members beside the publish plan.
#pragma once

#include <json/value.h>

#include "device/record.h"

namespace tarsel {

// Writes the 7,128 values of `record` into `object`: the 15 head values, the
// 28 of each cell 1 to 254 (the flags into object["AlertArray"]) and
// "更新时间", each replacing what its member held and creating it when
// missing. No other member is touched. Made in one walk over the object's
// members beside ThePublishPlan(), which leaves the object exactly as
// WritePublishedValuesPlain does (members that other code added, removed or
// changed included). When `object` is neither null nor an object, or its
// "AlertArray" member neither null nor an object, it runs
// WritePublishedValuesPlain itself, whose by-name writes throw
// Json::LogicError part way there. The record is copied once before the
// first write, so all values describe one reading of it. An exception
// (memory) leaves the values written before it, in walk order.
void WritePublishedValues(const tarsel_q5_Data_t& record, Json::Value& object);

}  // namespace tarsel
