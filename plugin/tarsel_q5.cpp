/*
 * Runs the device as a state machine kept in poll_state. RefreshStatus requests the first block of
 * a round; each answer then arrives in process_payload, which lets TakeAnswer work on data_rec and
 * decide whether to request the next block, end the round or settle a write. Control requests use
 * the same poll_state. GenJsonData rebuilds the published JSON from data_rec only when the round
 * time has changed, under json_mutex.
 */
#include "plugin/tarsel_q5.h"

#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "alarms/cell_alarms.h"
#include "device/control_requests.h"
#include "device/poll_round.h"
#include "device/value_query.h"
#include "publish/compact_text.h"
#include "publish/ordered_write.h"
#include "publish/published_object.h"

tarsel_q5::tarsel_q5() {
  device_type = "tarsel_q5";
  baud_rate = 9600;
  sp_flag = true;
}

tarsel_q5::~tarsel_q5() {}

// Never yields a value: the exception's text is chosen from data_ready, the last round's time and
// the local clock.
double tarsel_q5::Get_Value(unsigned, const std::string&) const {
  throw std::out_of_range(tarsel::ValueQueryFailure(
      data_ready, last_round_time, boost::posix_time::second_clock::local_time()));
}

// Requests 206, 210, 310 and 320 take over poll_state, which abandons a
// round in progress: after a write the next answer is taken as the write's.
int tarsel_q5::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                               int& out_written) {
  std::cout << "tarsel_q5::DeviceIoControl " << code << std::endl;
  switch (code) {
    case tarsel::IOC_WRITE_REGISTER: {
      const std::optional<tarsel::RegisterWrite> write = tarsel::DecodeWriteRegister(in, in_len);
      // A request that does not decode returns before the takeover, so a round in progress goes
      // on.
      if (!write) return -1;
      TakeOverPolling(code);
      // Set before the request goes out, because the answer may be delivered before the call
      // returns. A single write is answered with its value, so writing 130 expects 130.
      ctrl_expect = write->values[0];
      modbus_write_register(write->address, ctrl_expect);
      return 0;
    }
    case tarsel::IOC_WRITE_REGISTERS: {
      const std::optional<tarsel::RegisterWrite> write = tarsel::DecodeWriteRegisters(in, in_len);
      if (!write) return -1;
      TakeOverPolling(code);
      // A multiple write is answered with the count, not the values: three registers expect 3.
      ctrl_expect = static_cast<int>(write->values.size());
      modbus_write_registers(write->address, ctrl_expect, write->values.data());
      return 0;
    }
    case tarsel::IOC_SIGNAL_JSON:
    case tarsel::IOC_SIGNAL_ID: {
      TakeOverPolling(code);
      const std::string text = tarsel::RequestText(in, in_len);
      // Only this pairing of code and mode forwards the text unparsed; otherwise it must parse as
      // JSON.
      const bool unchecked = code == tarsel::IOC_SIGNAL_ID && b_mode == tarsel::BMODE_ORVANE;
      if (!unchecked && !tarsel::ParsesAsJson(text)) return -1;
      return KTRVDevice::DeviceIoControl(code, in, in_len, out, out_len, out_written);
    }
    case tarsel::IOC_GET_JSON: {
      GenJsonData();
      // GenJsonData takes and releases json_mutex itself, so the lock can only be taken after it
      // returns.
      std::lock_guard<std::mutex> lock(json_mutex);
      return tarsel::CopyTextOut(JsonDataText(tarsel::WriteCompactText), out, out_len, out_written);
    }
    case tarsel::IOC_GET_JSON_REF: {
      GenJsonData();
      // Passes the address of the member itself, not of a copy, so it holds only while this device
      // exists.
      const int result = tarsel::StoreAddressOut(&json_data, out, out_len, out_written);
      if (result == 0) {
        std::lock_guard<std::mutex> lock(json_mutex);
        JsonDataAddressOut();
      }
      return result;
    }
    default:
      tarsel::StoreControlResultOut(ctrl_result, out, out_len, out_written);
      return KTRVDevice::DeviceIoControl(code, in, in_len, out, out_len, out_written);
  }
}

void tarsel_q5::TakeOverPolling(int code) {
  // The request code becomes the state, by which TakeAnswer can tell a write's answer from a block
  // of the round.
  poll_state = code;
  ctrl_result = CTRL_PENDING;
  KTRSPDevice::OpenPort();
}

int tarsel_q5::InitSetting(const Json::Value& setting) {
  data_rec.data_id = DataId();
  return UniDataDevice::InitSetting(setting);
}

int tarsel_q5::RefreshStatus() {
  KTRSPDevice::RefreshStatus();
  // Each refresh starts again from the ambient block, even if an earlier round is unfinished.
  poll_state = tarsel::POLL_AMBIENT;
  const tarsel::PollRead* first = tarsel::PollReadOfState(tarsel::POLL_AMBIENT);
  modbus_read_registers(first->start, first->count);
  return 1;
}

// Returns 1 when the next block was requested or the answer ignored, 0 when a round or a write has
// ended.
int tarsel_q5::process_payload(SPModbus::tab_type, unsigned) {
  const tarsel::AnswerAction action =
      tarsel::TakeAnswer(poll_state, reply_regs.data(), reply_regs.size(), ctrl_expect, data_rec);
  switch (action.kind) {
    case tarsel::AnswerAction::kRequestNext:
      // Stored first: the host may deliver the answer before the request
      // call returns.
      poll_state = action.next_state;
      modbus_read_registers(action.next->start, action.next->count);
      return 1;
    case tarsel::AnswerAction::kEndRound:
      RoundDone();
      return 0;
    case tarsel::AnswerAction::kWriteAnswered:
      ctrl_result = action.write_matched ? CTRL_OK : CTRL_FAILED;
      Reset();
      return 0;
    case tarsel::AnswerAction::kIgnore:
      break;
  }
  return 1;
}

// Mode 1 only: the state of every configured cell alarm, numbered from
// check_seq.
void tarsel_q5::RunCheckThreshold() {
  if (b_mode != tarsel::BMODE_ORVANE) return;
  tarsel::EvaluateCellAlarms(
      data_rec, alarm_map, check_seq,
      [this](int level, const std::string& id, const std::string& check_id,
             const std::string& name, const std::string& detail, bool state,
             unsigned short sequence) {
        KTRVDevice::CheckThresholdBool(level, id, check_id, name, detail, state, sequence);
      });
}

void tarsel_q5::GenJsonData() {
  std::lock_guard<std::mutex> lock(json_mutex);
  // Requests within one round share a single build.
  if (tarsel::SameRoundTime(last_round_time, json_time)) return;
  // Marked current before the first write: a rebuild that fails part way
  // is not retried until the next round.
  json_time = last_round_time;
  tarsel::WritePublishedValues(data_rec, ChangeJsonData());
}

// Every member of the template is compiled here, once, for the one record
// type the plug-in serves.
template class UniDataDevice<tarsel_q5_Data_t, SPModbus, 5156>;
