// The driver of the monitoring unit of battery string 6 (254 cells).
#pragma once

#include <string>

#include "device/record.h"
#include "device/uni_data_device.h"
#include "host/host.h"

// Result of the last register write (ctrl_result).
enum EnumCtrlResult : int {
  CTRL_PENDING = -1,
  CTRL_OK = 1,
  CTRL_FAILED = 3,
};

// The threading contract is the template's (device/uni_data_device.h): the
// host calls into one device one at a time; json_mutex guards only the
// published object, its round time and the text of 801; the host functions
// called under it must not call back into this device; the address that 803
// hands out stays valid until the device is deleted and is read only while
// no call into the device runs.
class tarsel_q5 : public UniDataDevice<tarsel_q5_Data_t, SPModbus, 5156> {
 public:
  tarsel_q5();
  ~tarsel_q5() override;

  // Never returns: throws std::out_of_range with "数据未就绪" (no round yet),
  // "数据已超时" (last round 61 seconds ago or more) or "不支持变量".
  double Get_Value(unsigned index, const std::string& name) const override;
  // Control request `code` (see device/control_requests.h for the codes and
  // the buffer rules). Writes "tarsel_q5::DeviceIoControl <code>" first.
  // 206/210: starts the register write and returns 0, or -1 with nothing
  // changed when `in` holds fewer than 4 bytes; the answer sets ctrl_result.
  // 310/320: -1 when the text does not parse (320 is not parsed in mode 1),
  // else the host's result; a negative in_len throws std::length_error.
  // 801/803: the published object as text or by address; 0, or -1 when
  // `out` is too small. Other codes receive ctrl_result, then go to the host.
  int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                      int& out_written) override;
  // Copies the data id into the record, then runs the template's setting
  // step and returns its result.
  int InitSetting(const Json::Value& setting) override;
  // Starts a polling round with the read of register 60. Always 1.
  int RefreshStatus() override;
  // Handles one answer by poll_state.
  int process_payload(SPModbus::tab_type table, unsigned count) override;
  void RunCheckThreshold() override;
  void GenJsonData() override;

  int ctrl_result = CTRL_PENDING;
  int ctrl_expect = -1;  // what the answer of a pending write must echo

 private:
  // The first steps of requests 206, 210, 310 and 320: `code` becomes the
  // polling state (abandoning a round in progress), the control result is
  // pending again and the port is opened.
  void TakeOverPolling(int code);
};
