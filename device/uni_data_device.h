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

  // Ends a polling round (see RoundDone in uni_data_device_impl.h).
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
