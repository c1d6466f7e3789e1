// The host framework's device interface and device base class.
//
// The host calls a device only through the virtual table laid down here, so
// the order of the virtual operations and their signatures are a binary
// contract with the host: never reorder, insert or change an entry.
//
// Operations defined in this header (the inline host operations) are compiled
// into every plug-in that includes it. Every other operation is defined by
// the host process and resolved when the plug-in is loaded into it.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

class KTRController;
class KTRVDevice;

// One rule result of the host's batch check. Plug-ins pass batches on and
// never build or read a rule themselves.
struct rule_value {
  std::string id;
  std::string name;
  std::string value;
  std::string detail;
  ~rule_value() {}
};

// Root interface of every device the host drives. Slots 0 to 9 of the
// virtual table.
class VDeviceInterface {
 public:
  VDeviceInterface();

  // Value query. The host default knows no variable and has no data.
  // Throws std::out_of_range; never returns.
  virtual double Get_Value(unsigned, const std::string&) const {
    throw std::out_of_range("数据未就绪");
  }
  // Restores a cached record image held in a string: forwards its bytes and
  // length to the raw overload and returns that result.
  // A string too long for an int length is passed as -1, so it is refused
  // rather than taken for a shorter image.
  virtual int LoadFromCache(const std::string& image) {
    const int length = image.size() > static_cast<std::size_t>(INT_MAX)
                           ? -1
                           : static_cast<int>(image.size());
    return LoadFromCache(reinterpret_cast<const unsigned char*>(image.data()), length);
  }
  // Restores a cached record image; 1 when accepted, 0 when refused.
  virtual int LoadFromCache(const unsigned char* data, int length) = 0;
  virtual unsigned DataId() const { return device_data_id; }
  virtual const std::string& DeviceType() const { return device_type; }
  virtual int DeviceIoControl(int code, const void* in, int in_len, void* out,
                              int out_len, int& out_written) = 0;
  // Ends a polling round: the device's data is complete.
  virtual void RoundDone() = 0;
  virtual bool UseControllerDb() { return use_controller_db; }
  virtual ~VDeviceInterface();

  // Host-owned identity of the device.
  unsigned device_data_id = 0;
  std::string device_type;
  bool use_controller_db = false;
};

// The host's device framework: data hand-over, history and threshold checks.
// Slots 10 to 23 of the virtual table.
class KTRVDevice : public VDeviceInterface {
 public:
  // Change-report settings of one analog id.
  struct BAOSetting {
    // Every field zero, so an entry that a subscript of ao_settings adds is
    // zero throughout.
    BAOSetting()
        : abs_enabled(false),
          abs_delta(0),
          pct_enabled(false),
          pct_delta(0),
          period_enabled(false),
          period_min(0),
          last_time(0),
          last_value(0) {}
    bool abs_enabled;
    float abs_delta;
    bool pct_enabled;
    float pct_delta;  // percent
    bool period_enabled;
    float period_min;  // minutes
    std::uint32_t last_time;  // seconds since the epoch
    float last_value;
  };

  KTRVDevice();
  ~KTRVDevice() override;

  // The host's own handling of control requests.
  int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_len,
                      int& out_written) override;

  virtual int Reset();
  virtual int InitV(KTRVDevice* parent, unsigned data_id, const Json::Value& setting);
  virtual int Init(std::weak_ptr<KTRController> controller, unsigned data_id,
                   const Json::Value& setting);
  virtual int InitSetting(const Json::Value& setting);
  virtual bool IsSupportDevice(const std::string& type) const;
  // Devices of this framework have no child devices.
  virtual std::shared_ptr<KTRVDevice> GetChildVDevice(unsigned) {
    return std::shared_ptr<KTRVDevice>();
  }
  virtual std::vector<std::shared_ptr<KTRVDevice>> GetAllChildVDevices() {
    return std::vector<std::shared_ptr<KTRVDevice>>();
  }
  // Hands a data record of `length` bytes to the host. The host copies what
  // it keeps.
  virtual bool SendSP(int type, const unsigned char* data, unsigned length, bool delayed);
  virtual int SendDelayData(int type);
  virtual int SendDoData(int index, char value);
  virtual int ReadDi(int index);
  virtual int ReadAi(int index);
  virtual double Get_SP_Value(unsigned index, const std::string& name);
  virtual int RefreshStatus();

  // Stores a record of `length` bytes as device history.
  bool SaveDeviceHistory(const unsigned char* data, unsigned length);
  // Analog check of one published value.
  bool CheckThreshold(const std::string& id, const std::string& name, const float& value,
                      int kind);
  // Reports one alarm state.
  bool CheckThresholdBool(int level, const std::string& id, const std::string& check_id,
                          const std::string& name, const std::string& detail, bool state,
                          unsigned short sequence);
  // Sends one change-driven analog report.
  bool CheckAOReport(const std::string& id, float value);
  // Submits the batch of rule results; true when the host flags the round.
  bool DoBatchCheckThreshold(const std::vector<rule_value>& batch);

  std::uint16_t check_seq = 0;
  boost::posix_time::ptime last_round_time;
  bool data_ready = false;
  std::vector<rule_value> rule_batch;
  bool round_flag = false;
  std::map<std::string, int> alarm_levels;
  std::map<std::string, float> alarm_values;
  std::map<std::string, BAOSetting> ao_settings;
};
