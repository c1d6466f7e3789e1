// The host's serial device and its Modbus master.
//
// As in vdevice.h, the virtual table continues here in its fixed order, and
// only the operations defined in this header belong to a plug-in.
#pragma once

#include <iostream>
#include <vector>

#include "host/vdevice.h"

enum EnumParity { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2 };

namespace emu {
struct ModbusLink;
struct LinkAccess;
}  // namespace emu

// Serial device of the host. Slots 24 to 30 of the virtual table.
class KTRSPDevice : public KTRVDevice {
 public:
  KTRSPDevice();
  ~KTRSPDevice() override;

  int Reset() override;
  int Init(std::weak_ptr<KTRController> controller, unsigned data_id,
           const Json::Value& setting) override;
  int RefreshStatus() override;

  // Delivers one answer of `length` bytes received on the line.
  virtual int process(unsigned char* data, unsigned length);
  virtual bool IsProcessing();
  virtual bool IsStalled();
  virtual int SendData(const unsigned char* data, unsigned length);
  virtual int SendParityData(const unsigned char* data, unsigned length, EnumParity parity);
  virtual int OpenPort();
  virtual int ClosePort();

  // Step of the device's exchange state machine; its values are the device's.
  int poll_state = 0;
  // Register words of the answer being delivered, in host byte order; word 0
  // is the first register of the request. Its size is the number of words
  // the answer holds.
  std::vector<unsigned short> reply_regs;
  int baud_rate = 0;
  bool sp_flag = false;
};

// Modbus master of the host. Adds slots 31 and 32 of the virtual table.
//
// Every request below is answered by exactly one later delivery: either
// process(), which stores the answer's words in reply_regs and then calls
// process_payload(), or on_error() when the exchange failed. A device may
// issue its next request from inside process_payload(); the host accepts it
// and answers it after process_payload() has returned.
class SPModbus : public KTRSPDevice {
 public:
  // Register table an answer comes from.
  enum tab_type { TAB_COILS = 1, TAB_DISCRETE = 2, TAB_HOLDING = 3, TAB_INPUT = 4 };

  SPModbus();
  ~SPModbus() override;

  // Stores the answer's register words (`length` bytes of 16-bit words in
  // host byte order) in reply_regs, then calls process_payload().
  int process(unsigned char* data, unsigned length) override;
  // The host's setting step of the serial line; its result is the device's.
  int InitSetting(const Json::Value& setting) override;

  // Handles one answer in reply_regs. Both arguments are informational.
  virtual int process_payload(tab_type table, unsigned count) = 0;
  // Called instead of process() when an exchange failed.
  virtual int on_error() {
    std::cout << "SPModbus get error" << std::endl;
    return 0;
  }

  // Requests holding registers [start, start + count).
  int modbus_read_registers(int start, int count);
  // Requests a write of one holding register. The answer holds the value
  // written in word 0.
  int modbus_write_register(int address, int value);
  // Requests a write of `count` holding registers from `values`. The answer
  // holds 16 (the function code) in word 0 and the count in word 1.
  int modbus_write_registers(int address, int count, const unsigned short* values);

 private:
  friend struct emu::LinkAccess;
  emu::ModbusLink* host_link_ = nullptr;
};
