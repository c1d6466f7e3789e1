// The emulated host's definitions of the host framework's out-of-line
// operations. Each operation that a device calls is passed to the current
// Env with its arguments before the host acts on it.
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "env.h"
#include "host/host.h"
#include "link_internal.h"
#include "text_forms.h"

namespace {

using emu::Value;
using Args = std::vector<std::pair<std::string, Value>>;

// Passes the call to the current Env and returns its result (0 when it
// leaves the default). `make_args` builds the arguments, in parameter order;
// it runs only when the Env needs them.
template <class MakeArgs>
long long Call(const VDeviceInterface* device, const char* name, MakeArgs make_args) {
  // Read once, so that the default test, NeedsArgs and OnCall all concern the same Env even if
  // another thread installs a different one meanwhile.
  emu::Env* env = emu::CurrentEnv();
  if (emu::IsDefaultEnv(env)) return 0;
  emu::HostCall call;
  call.device = device;
  call.name = name;
  // Without arguments the call still reaches OnCall, carrying just its device and name.
  if (env->NeedsArgs(name)) call.args = make_args();
  // An exception from OnCall passes through here to the operation, so whatever the operation does
  // after Call is skipped.
  std::optional<long long> result = env->OnCall(call);
  return result ? *result : 0;
}

// The arguments of a call, moved out of the braced list that names them.
template <std::size_t N>
Args ArgList(std::pair<std::string, Value> (&&args)[N]) {
  // Taking the braced list as an array rvalue lets its strings and buffers be moved out; a
  // std::initializer_list has const elements, which would have to be copied.
  return Args(std::make_move_iterator(args), std::make_move_iterator(args + N));
}

long long Call(const VDeviceInterface* device, const char* name) {
  return Call(device, name, [] { return Args(); });
}

// A buffer argument: its bytes when there are any to read, else empty.
emu::Bytes BytesOf(const void* data, long long length) {
  // The length is a long long so that both int and unsigned callers fit without wrapping: an int
  // of -1 arrives as -1 and gives an empty buffer instead of a huge one.
  if (data == nullptr || length <= 0) return {};
  const auto* p = static_cast<const std::uint8_t*>(data);
  return emu::Bytes(p, p + length);
}

}  // namespace

ttime get_ttime(boost::posix_time::ptime t) {
  ttime out{};
  // A special value (not-a-date-time or an infinity) has no calendar fields to read, so the result
  // stays all zeros. For ordinary times, fractions of a second are dropped.
  if (t.is_special()) return out;
  const auto date = t.date();
  const auto time = t.time_of_day();
  out.year = static_cast<std::uint16_t>(date.year());
  out.month = static_cast<std::uint8_t>(date.month().as_number());
  out.day = static_cast<std::uint8_t>(date.day());
  out.hour = static_cast<std::uint8_t>(time.hours());
  out.minute = static_cast<std::uint8_t>(time.minutes());
  out.second = static_cast<std::uint8_t>(time.seconds());
  return out;
}

// VDeviceInterface

VDeviceInterface::VDeviceInterface() {}
VDeviceInterface::~VDeviceInterface() {}

// KTRVDevice

KTRVDevice::KTRVDevice() {}
KTRVDevice::~KTRVDevice() {}

int KTRVDevice::DeviceIoControl(int code, const void* in, int in_len, void*, int out_len,
                                int&) {
  // The output buffer and the last reference parameter are left untouched; the caller gets nothing
  // back but the result. The raw `in_len` is recorded beside the bytes, so a null buffer with a
  // nonzero length can still be told apart from an empty one.
  return static_cast<int>(Call(this, "DeviceIoControl", [&] {
    return ArgList({{"code", code}, {"in", BytesOf(in, in_len)}, {"in_len", in_len}, {"out_len", out_len}});
  }));
}

int KTRVDevice::Reset() { return 0; }

int KTRVDevice::InitV(KTRVDevice*, unsigned data_id, const Json::Value&) {
  // Keeping the data id is the whole effect; the setting is not read and the Env is not told.
  device_data_id = data_id;
  return 0;
}

int KTRVDevice::Init(std::weak_ptr<KTRController>, unsigned data_id, const Json::Value&) {
  device_data_id = data_id;
  return 0;
}

int KTRVDevice::InitSetting(const Json::Value&) { return 0; }
bool KTRVDevice::IsSupportDevice(const std::string& type) const { return type == device_type; }

bool KTRVDevice::SendSP(int type, const unsigned char* data, unsigned length, bool delayed) {
  // Any nonzero result from the Env counts as true, negative ones included. With no result chosen
  // the answer is false.
  return Call(this, "SendSP", [&] {
           return ArgList({{"type", type},
                       {"data", BytesOf(data, length)},
                       {"length", static_cast<long long>(length)},
                       {"delayed", delayed}});
         }) != 0;
}

int KTRVDevice::SendDelayData(int) { return 0; }
int KTRVDevice::SendDoData(int, char) { return 0; }
int KTRVDevice::ReadDi(int) { return 0; }
int KTRVDevice::ReadAi(int) { return 0; }
double KTRVDevice::Get_SP_Value(unsigned, const std::string&) { return 0; }
int KTRVDevice::RefreshStatus() { return 0; }

bool KTRVDevice::SaveDeviceHistory(const unsigned char* data, unsigned length) {
  return Call(this, "SaveDeviceHistory", [&] {
           return ArgList({{"data", BytesOf(data, length)}, {"length", static_cast<long long>(length)}});
         }) != 0;
}

bool KTRVDevice::CheckThreshold(const std::string& id, const std::string& name,
                                const float& value, int kind) {
  return Call(this, "CheckThreshold", [&] {
           // Widening float to double is exact but shows the float's rounding: 0.1f is recorded as
           // about 0.100000001490116, so an expected value should be compared as a float widened
           // the same way.
           return ArgList({{"id", id}, {"name", name}, {"value", static_cast<double>(value)}, {"kind", kind}});
         }) != 0;
}

bool KTRVDevice::CheckThresholdBool(int level, const std::string& id, const std::string& check_id,
                                    const std::string& name, const std::string& detail,
                                    bool state, unsigned short sequence) {
  return Call(this, "CheckThresholdBool", [&] {
           return ArgList({{"level", level},
                       {"id", id},
                       {"check_id", check_id},
                       {"name", name},
                       {"detail", detail},
                       {"state", state},
                       {"sequence", static_cast<long long>(sequence)}});
         }) != 0;
}

bool KTRVDevice::CheckAOReport(const std::string& id, float value) {
  return Call(this, "CheckAOReport", [&] {
           return ArgList({{"id", id}, {"value", static_cast<double>(value)}});
         }) != 0;
}

bool KTRVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& batch) {
  // The Env learns how many entries the batch has, not what they contain.
  return Call(this, "DoBatchCheckThreshold", [&] {
           return ArgList({{"size", static_cast<long long>(batch.size())}});
         }) != 0;
}

// KTRSPDevice

KTRSPDevice::KTRSPDevice() {}
KTRSPDevice::~KTRSPDevice() {}

// Unlike the KTRVDevice version, which just returns 0, this one goes through the Env, so its
// result can be chosen and its calls counted.
int KTRSPDevice::Reset() { return static_cast<int>(Call(this, "Reset")); }

int KTRSPDevice::Init(std::weak_ptr<KTRController> controller, unsigned data_id,
                      const Json::Value& setting) {
  // Goes straight to the base version, which stores the data id, and makes no Env call of its own.
  return KTRVDevice::Init(std::move(controller), data_id, setting);
}

int KTRSPDevice::RefreshStatus() { return static_cast<int>(Call(this, "RefreshStatus")); }

int KTRSPDevice::process(unsigned char*, unsigned) { return 0; }
bool KTRSPDevice::IsProcessing() { return false; }
bool KTRSPDevice::IsStalled() { return false; }
int KTRSPDevice::SendData(const unsigned char*, unsigned) { return 0; }
int KTRSPDevice::SendParityData(const unsigned char*, unsigned, EnumParity) { return 0; }
int KTRSPDevice::OpenPort() { return static_cast<int>(Call(this, "OpenPort")); }
int KTRSPDevice::ClosePort() { return 0; }

// SPModbus

SPModbus::SPModbus() { emu::LinkAccess::Slot(*this) = new emu::ModbusLink(); }

SPModbus::~SPModbus() {
  // The link was allocated by the constructor and belongs to this object. Clearing the slot
  // afterwards leaves no dangling pointer during the base destructors.
  delete emu::LinkAccess::Slot(*this);
  emu::LinkAccess::Slot(*this) = nullptr;
}

int SPModbus::process(unsigned char* data, unsigned length) {
  // Whole registers only: 5 bytes give 2 registers and the odd last byte is ignored. The words are
  // taken in the machine's own byte order, with no swapping.
  const unsigned count = length / sizeof(unsigned short);
  reply_regs.assign(count, 0);
  // Copied as bytes because `data` need not be aligned for 16-bit reads. With no registers the
  // copy is skipped, but process_payload still runs with a count of 0.
  if (count > 0) std::memcpy(reply_regs.data(), data, count * sizeof(unsigned short));
  return process_payload(TAB_HOLDING, count);
}

int SPModbus::InitSetting(const Json::Value& setting) {
  // The whole setting is flattened to text for the Env, and this happens only when the Env asks
  // for arguments.
  return static_cast<int>(
      Call(this, "InitSetting", [&] { return ArgList({{"setting", emu::CompactJson(setting)}}); }));
}

int SPModbus::modbus_read_registers(int start, int count) {
  // The Env is asked before the request is queued, so an exception from it leaves nothing queued.
  // Its result does not decide the queueing: a nonzero result is returned to the caller and the
  // request is queued all the same.
  int result = static_cast<int>(Call(this, "modbus_read_registers", [&] {
    return ArgList({{"start", start}, {"count", count}});
  }));
  emu::ModbusRequest request;
  request.kind = emu::ModbusRequest::Kind::kReadHolding;
  request.address = start;
  request.count = count;
  emu::Enqueue(*this, std::move(request));
  return result;
}

int SPModbus::modbus_write_register(int address, int value) {
  int result = static_cast<int>(
      Call(this, "modbus_write_register", [&] { return ArgList({{"address", address}, {"value", value}}); }));
  emu::ModbusRequest request;
  request.kind = emu::ModbusRequest::Kind::kWriteOne;
  request.address = address;
  request.count = 1;
  // Only the low 16 bits go into the request, so 65537 becomes 1 and -1 becomes 65535, while the
  // Env was shown the full int.
  request.values = {static_cast<std::uint16_t>(value)};
  emu::Enqueue(*this, std::move(request));
  return result;
}

int SPModbus::modbus_write_registers(int address, int count, const unsigned short* values) {
  emu::Words words;
  // The caller's values are copied up front, so the queued request does not depend on that memory
  // afterwards. A null pointer or a count of zero or less gives an empty list.
  if (values != nullptr && count > 0) words.assign(values, values + count);
  int result = static_cast<int>(Call(this, "modbus_write_registers", [&] {
    return ArgList({{"address", address}, {"count", count}, {"values", words}});
  }));
  emu::ModbusRequest request;
  request.kind = emu::ModbusRequest::Kind::kWriteMany;
  request.address = address;
  request.count = count;
  // The list can be moved only here, after the Env call, because the arguments above are built
  // from the same `words`.
  request.values = std::move(words);
  emu::Enqueue(*this, std::move(request));
  return result;
}
