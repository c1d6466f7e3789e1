// Member definitions of the device template. Included by uni_data_device.h.
#pragma once

#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "thresholds/ao_report.h"
#include "thresholds/check_passes.h"
#include "thresholds/limit_check.h"
#include "thresholds/setting.h"
#include "thresholds/threshold_file.h"
#include "thresholds/threshold_setting.h"

template <class Record, class Base, int TypeNo>
int UniDataDevice<Record, Base, TypeNo>::LoadFromCache(const unsigned char* data, int length) {
  // A null image is refused like one of the wrong length.
  if (data == nullptr || length != static_cast<int>(sizeof(Record))) return 0;
  std::memcpy(static_cast<void*>(&data_rec), data, sizeof(Record));
  this->data_ready = true;
  this->RoundDone();
  return 1;
}

// The end of a polling round, also reached by a cache restore. In order:
// the data is marked present and stamped, handed to the host, the host's
// Reset runs, the cell alarm hook runs with no lock held, the modes 1, 3 and
// 5 publish and check json_data, and last the rule batch is submitted and
// the record stored as history. The publication takes json_mutex itself, so
// the lock is taken only after it returns, and held for the check pass alone.
// Nothing is caught: an exception leaves at once (the scope guard releases
// the lock), and the later steps of the round, the history record included,
// do not run; rule_batch keeps its entries until a round completes.
template <class Record, class Base, int TypeNo>
void UniDataDevice<Record, Base, TypeNo>::RoundDone() {
  this->data_ready = true;
  this->last_round_time = boost::posix_time::second_clock::local_time();
  const ttime stamp = get_ttime(this->last_round_time);
  std::memcpy(static_cast<void*>(&data_rec.update_time), &stamp, sizeof(stamp));
  this->KTRVDevice::SendSP(TypeNo, reinterpret_cast<const unsigned char*>(&data_rec),
                           sizeof(Record), false);
  this->Reset();
  this->check_seq = 1;
  this->round_flag = false;
  this->RunCheckThreshold();

  switch (b_mode) {
    case tarsel::BMODE_ORVANE:
    case tarsel::BMODE_PARDEW:
    case tarsel::BMODE_SETTING_THRESHOLDS: {
      this->GenJsonData();
      std::lock_guard<std::mutex> lock(json_mutex);
      Json::Value& published = ChangeJsonData();  // the passes' lookups may add members
      if (b_mode == tarsel::BMODE_ORVANE) {
        CheckAIMap(published);
      } else if (b_mode == tarsel::BMODE_PARDEW) {
        CheckAlarmRules(published);
      } else {
        CheckSignalThresholdMap(up_thresholds, true);
        CheckSignalThresholdMap(up2_thresholds, true);
        CheckSignalThresholdMap(low_thresholds, false);
        CheckSignalThresholdMap(low2_thresholds, false);
      }
      break;
    }
    default:
      break;
  }

  std::cout << "rvSize is " << this->rule_batch.size() << std::endl;
  const bool flagged = this->KTRVDevice::DoBatchCheckThreshold(this->rule_batch);
  this->round_flag = this->round_flag || flagged;
  this->KTRVDevice::SaveDeviceHistory(reinterpret_cast<const unsigned char*>(&data_rec),
                                      sizeof(Record));
  this->rule_batch.clear();
}

// The configuration step, in order: the data id into the record, the mode
// from "appSetting"/"b_mode", the search for the threshold file in the
// mode's carrier, the file's sections into ai_map and alarm_map with the
// "AI " dump, "thresholdSetting" in modes 3 and 5, and last the host's own
// setting step, whose result is returned. Progress goes to std::cout.
// Nothing is caught and nothing undone: an exception leaves at once, with
// whatever was stored before it, and the host's step is not called.
template <class Record, class Base, int TypeNo>
int UniDataDevice<Record, Base, TypeNo>::InitSetting(const Json::Value& setting) {
  {
    std::lock_guard<std::mutex> lock(json_mutex);
    ChangeJsonData();  // drops the kept text (see PublishedText)
  }
  const unsigned data_id = this->DataId();
  data_rec.data_id = data_id;
  tarsel::ReadModeNumber(setting, data_id, b_mode, std::cout);

  const std::string threshold_file = tarsel::FindThresholdFile(
      data_id, this->DeviceType(), tarsel::CarrierOf(b_mode), std::cout);
  if (!threshold_file.empty()) {
    tarsel::ReadThresholdFile(threshold_file, b_mode, ai_map, alarm_map, std::cout);
    tarsel::PrintAiMap(data_id, ai_map, std::cout);
  }

  if (b_mode == tarsel::BMODE_PARDEW) {
    tarsel::ReadAlarmIdentities(setting, data_id, signal_names, nm_alarm_ids, this->alarm_levels,
                                this->alarm_values, std::cout);
  } else if (b_mode == tarsel::BMODE_SETTING_THRESHOLDS) {
    tarsel::ReadLimitTables(setting, up_thresholds, up2_thresholds, low_thresholds,
                            low2_thresholds);
  }
  return Base::InitSetting(setting);
}

template <class Record, class Base, int TypeNo>
void UniDataDevice<Record, Base, TypeNo>::CheckSignalThresholdMap(SignalThresholdMap& table,
                                                                  bool upper) {
  tarsel::CheckLimitTable(json_data, table, upper,
                          [this](int level, const std::string& name, const std::string& alarm_id,
                                 const std::string& value, const std::string& detail, bool state,
                                 unsigned short sequence) {
                            this->KTRVDevice::CheckThresholdBool(level, name, alarm_id, value,
                                                                 detail, state, sequence);
                          });
}

template <class Record, class Base, int TypeNo>
bool UniDataDevice<Record, Base, TypeNo>::CheckAOReport(const std::string& check_id,
                                                         const std::string& id, float value) {
  return tarsel::CheckAnalogChange(this->ao_settings, check_id, id, value, std::time(nullptr),
                                   [this](const std::string& report_id, float report_value) {
                                     this->KTRVDevice::CheckAOReport(report_id, report_value);
                                   });
}

template <class Record, class Base, int TypeNo>
void UniDataDevice<Record, Base, TypeNo>::CheckAIMap(Json::Value& published) {
  tarsel::RunAnalogPass(
      ai_map, published,
      [this](const std::string& check_id, const std::string& name, float value) {
        this->KTRVDevice::CheckThreshold(check_id, name, value, 1);
      },
      [this](const std::string& check_id, const std::string& id, float value) {
        CheckAOReport(check_id, id, value);
      });
}

template <class Record, class Base, int TypeNo>
void UniDataDevice<Record, Base, TypeNo>::CheckAlarmRules(Json::Value& published) {
  tarsel::RunAlarmRulePass(
      alarm_map, published,
      tarsel::AlarmRuleTables{this->alarm_levels, this->alarm_values, signal_names, nm_alarm_ids},
      std::cout,
      [this](int level, const std::string& id, const std::string& check_id,
             const std::string& name, const std::string& detail, bool state,
             unsigned short sequence) {
        this->KTRVDevice::CheckThresholdBool(level, id, check_id, name, detail, state, sequence);
      });
}

template <class Record, class Base, int TypeNo>
Json::Value& UniDataDevice<Record, Base, TypeNo>::ChangeJsonData() {
  json_text.Changed();
  return json_data;
}

template <class Record, class Base, int TypeNo>
const std::string& UniDataDevice<Record, Base, TypeNo>::JsonDataText(tarsel::TextWriter write) {
  return json_text.TextOf(json_data, write);
}

template <class Record, class Base, int TypeNo>
void UniDataDevice<Record, Base, TypeNo>::JsonDataAddressOut() {
  json_text.Shared();
}
