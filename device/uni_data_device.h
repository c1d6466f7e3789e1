// The device template: owns the data record, the mode, the threshold tables
// and the published object with its lock and round time, and ends polling
// rounds. Its members are glue: each rule lives in a plain function of its
// own folder, where tests reach it without a host.
#pragma once

#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include "device/published_text.h"
#include "host/host.h"
#include "thresholds/tables.h"

// Threading. The host makes its calls into one device one at a time (from
// one thread, or from several that never overlap on this device); calls
// into separate devices may run at the same time. A host function may call
// into the device before it returns (an answer delivered inside the request
// call): that is a call within a call, never one beside it. So the record,
// the mode, the tables, the round state of the base classes and everything
// else that a call reads or writes needs no lock: the one-at-a-time rule
// guards it.
// json_mutex guards json_data, json_time and the text cache of request 801,
// and nothing else. The publication and the check passes of the end of a
// round take it, and so do requests 801 and 803. The host functions that
// the check passes call while holding it (CheckThreshold,
// CheckThresholdBool, CheckAOReport) must not call back into the same
// device: the lock is not recursive, and a call back that takes it (801,
// 803, the end of a round) never returns.
// Request 803 hands out json_data's address. It stays valid until the
// device is deleted (json_data is a member and never moves); its holder
// reads or writes the object only while no call into the device runs, and
// a later 801 writes its text anew from the live object.
template <class Record, class Base, int TypeNo>
class UniDataDevice : public Base {
 public:
  UniDataDevice() : Base() { std::memset(static_cast<void*>(&data_rec), 0, sizeof(data_rec)); }
  ~UniDataDevice() override {}

  UniDataDevice(const UniDataDevice&) = delete;
  UniDataDevice& operator=(const UniDataDevice&) = delete;

  using VDeviceInterface::LoadFromCache;
  // Restores a cached record image of exactly sizeof(Record) bytes and ends
  // a round with it: 1. Any other length, or no data: 0, nothing changed.
  int LoadFromCache(const unsigned char* data, int length) override;

  // Ends a polling round: hands the record to the host, runs the cell
  // alarm hook with no lock held, then, in modes 1, 3 and 5, the publication
  // and, with json_mutex held, the mode's check pass; last the rule batch and
  // the history record (the steps in order at RoundDone in
  // uni_data_device_impl.h).
  void RoundDone() override;

  // The device's configuration step: copies the data id, reads the mode and
  // the threshold tables, and returns the host's own setting result.
  int InitSetting(const Json::Value& setting) override;

  // Cell alarm hook, called once at the end of every round with no lock
  // held. The default reports nothing.
  virtual void RunCheckThreshold() {}
  // Publication hook: brings json_data up to date with the record. Takes
  // json_mutex itself; callers must not hold it. The default does nothing.
  virtual void GenJsonData() {}

  // Hysteresis check of one limit table against json_data. The caller holds
  // json_mutex.
  void CheckSignalThresholdMap(SignalThresholdMap& table, bool upper);
  // Change-driven analog report of `value` under `id`, with the settings of
  // `check_id` as the template for a new id. True when a report was sent.
  bool CheckAOReport(const std::string& check_id, const std::string& id, float value);

  Record data_rec;
  int b_mode = tarsel::BMODE_ORVANE;
  std::map<std::string, std::string> nm_alarm_ids;
  std::map<std::string, std::string> signal_names;
  std::map<std::string, std::string> alarm_map;
  SignalThresholdMap up_thresholds;
  SignalThresholdMap up2_thresholds;
  SignalThresholdMap low_thresholds;
  SignalThresholdMap low2_thresholds;
  boost::posix_time::ptime json_time;  // not-a-date-time until the first rebuild
  std::mutex json_mutex;               // guards json_data and json_time
  Json::Value json_data;               // null until the first rebuild
  std::map<std::string, ai_entry> ai_map;

 protected:
  // The device's own code changes json_data, and hands out its text or
  // its address, only through these three, each of which tells the text
  // cache of request 801. The caller holds json_mutex.
  //
  // json_data, for a change (a rebuild, the lookups of a check pass): the
  // kept text is dropped.
  Json::Value& ChangeJsonData();
  // The text of json_data as `write` writes it: the kept one while nothing
  // has changed json_data since it was written, else written now. Valid
  // until the next of these calls.
  const std::string& JsonDataText(tarsel::TextWriter write);
  // Called once json_data's address has been handed out (request 803): its
  // holder may write the object at any time, so no text is kept from then on.
  void JsonDataAddressOut();

 private:
  // Check passes of the end of a round, run with json_mutex held on the
  // object to check.
  void CheckAIMap(Json::Value& published);
  void CheckAlarmRules(Json::Value& published);

  // The text of request 801, guarded by json_mutex. Reached only through
  // the functions above.
  tarsel::PublishedText json_text;
};

#include "device/uni_data_device_impl.h"
