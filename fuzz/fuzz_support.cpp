/*
 * Prepares the process and the device for the fuzz targets, and checks what the device answers.
 * SetUpProcess runs once and comes first: it moves the process into a scratch directory and writes
 * the threshold files there, which configuring a device then needs under relative paths. For a
 * device, Configure fills the host tables and passes in a parsed setting; RunRound then feeds it a
 * record, cut into answers by AnswerOf and handed over by DeliverExactly. The request checks
 * compare a patterned OutBuffer with the result and length. A failed check ends in Fail, which
 * aborts.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include <json/reader.h>

#include "device/poll_round.h"
#include "emu/link.h"
#include "tests/support/discarding_buffer.h"

namespace tarsel_fuzz {

namespace {

// The path is empty until EnterScratchDir has made a directory, which tells RemoveScratchDir
// whether there is anything to remove.
std::filesystem::path& ScratchPath() {
  static std::filesystem::path path;
  return path;
}

void RemoveScratchDir() {
  if (ScratchPath().empty()) return;
  std::error_code ignored;
  // Leaves the directory before deleting it, so the process does not end up in a removed working
  // directory. Errors from the move and the removal are dropped, as nothing can act on them at
  // exit.
  std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
  std::filesystem::remove_all(ScratchPath(), ignored);
}

// Mode 1: analog inputs (one of them never published, one with an id too
// short for a check id) and cell alarms; mode 3: one rule per comparison
// word, one on a member that is not a number.
const char kOrvaneYaml[] =
    "AI:\n"
    "  \"6组设备-SOC\": ABC1DEFG2HIJ,SOC\n"
    "  \"环境温度\": ABC1DEFG3HIJ,环境温度\n"
    "  \"Q-ARC-6 1#电池电压\": ABC1DEFG4HIJ,电压\n"
    "  \"6组设备-不存在\": ABC1DEFG5HIJ,x\n"
    "  \"6组设备-母线电流\": SHORT,y\n"
    "ALARM:\n"
    "  \"Q-ARC-6 1#电池-掉线故障\": ALM000000001\n"
    "  \"Q-ARC-6 1#电池-温度高故障\": ALM000000002,x\n"
    "  \"Q-ARC-6 254#电池-内阻低告警\": ALM000000003\n"
    "  \"Q-ARC-6 17#电池-电压低告警\": ALM000000004\n";

const char kPardewYaml[] =
    "ALARM:\n"
    "  \"6组设备-SOC_high\": ALM000000003,upper\n"
    "  \"6组设备-SOC_low\": ALM000000004,lower\n"
    "  \"环境温度_eq\": ALM000000005,equal\n"
    "  \"Q-ARC-6 2#电池温度_ne\": ALM000000006,notequal\n"
    "  \"更新时间_x\": ALM000000007,upper\n";

// The rows are uneven on purpose of coverage: ALM000000004 has no SignalNumber, ALM000000006 no
// SignalName, and ALM000000007, which has a rule in the YAML text, has no row.
const char kPardewSetting[] = R"({"appSetting": {"b_mode": 3}, "thresholdSetting": {
  "ALM000000003": {"SignalName": "SOC high", "NMAlarmID": "0601", "ID": "3", "SignalNumber": 1},
  "ALM000000004": {"SignalName": "SOC low", "NMAlarmID": "0602", "ID": "4"},
  "ALM000000005": {"SignalName": "温度", "NMAlarmID": "0603", "ID": "5", "SignalNumber": 3},
  "ALM000000006": {"NMAlarmID": "0604", "ID": "6", "SignalNumber": 4}}})";

// Numbers appear both as strings and as JSON numbers, even b_mode. The rows also differ in the
// limits they give: row1 has Up and Low, row2 has Up, Up2 and Low2, row3 has Up alone.
const char kLimitSetting[] = R"({"appSetting": {"b_mode": "5"}, "thresholdSetting": {
  "row1": {"ID": "ALM77", "SignalName": "6组设备-SOC", "UpValue": "90", "UpReconverValue": "85",
           "UpAlarmLevel": "2", "LowValue": 10, "LowReconverValue": 15, "LowAlarmLevel": 3},
  "row2": {"ID": "ALM88", "SignalName": "Q-ARC-6 1#电池电压", "UpValue": 3.3,
           "UpReconverValue": 3.2, "UpAlarmLevel": 1, "Up2Value": "3.5", "Up2ReconverValue": "3.4",
           "Up2AlarmLevel": "2", "Low2Value": "1.8", "Low2ReconverValue": "2", "Low2AlarmLevel": 4},
  "row3": {"ID": "ALM99", "SignalName": "环境温度", "UpValue": 30, "UpReconverValue": 28,
           "UpAlarmLevel": 1}}})";

Json::Value ParseSetting(const char* text) {
  Json::Reader reader;
  Json::Value value;
  if (!reader.parse(text, value, false)) Fail(std::string("bad built-in setting: ") + text);
  return value;
}

}  // namespace

void DiscardStdout() {
  // Static because std::cout keeps the pointer after this function has returned.
  static tarsel_support::DiscardingBuffer null_buffer;
  std::cout.rdbuf(&null_buffer);
}

std::string EnterScratchDir(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (name + "_XXXXXX")).string();
  // mkdtemp replaces the six X characters in place, so from here on the string holds the real
  // path.
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot create a scratch directory");
  ScratchPath() = pattern;
  std::filesystem::current_path(ScratchPath());
  // Registered after ScratchPath() has built its static, so at exit the handler runs before that
  // path is destroyed.
  std::atexit(RemoveScratchDir);
  return pattern;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  const std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream, so the test below also catches a write that fails only at that
  // point.
  out.close();
  if (!out) Fail("cannot write " + path);
}

void SetUpProcess(const std::string& name, bool configuration) {
  DiscardStdout();
  EnterScratchDir(name);
  if (configuration) WriteConfigurationFiles();
}

void WriteConfigurationFiles() {
  WriteFile("ini/orvane/" + std::to_string(kDataId) + ".yaml", kOrvaneYaml);
  WriteFile("ini/pardew/" + std::to_string(kDataId) + ".yaml", kPardewYaml);
}

// The first call parses all four settings, whatever the mode, and later calls reuse them. Any mode
// other than 1, 3 or 5 gets the setting of mode 2.
const Json::Value& ConfigurationSetting(int b_mode) {
  static const Json::Value orvane = ParseSetting(R"({"appSetting": {"b_mode": 1}})");
  static const Json::Value kestrin = ParseSetting(R"({"appSetting": {"b_mode": 2}})");
  static const Json::Value pardew = ParseSetting(kPardewSetting);
  static const Json::Value limits = ParseSetting(kLimitSetting);
  switch (b_mode) {
    case 1:
      return orvane;
    case 3:
      return pardew;
    case 5:
      return limits;
    default:
      return kestrin;
  }
}

FreshDevice::FreshDevice(int b_mode, bool configure, unsigned data_id) {
  Configure(device, b_mode, configure, data_id);
}

void Configure(tarsel_q5& device, int b_mode, bool configure, unsigned data_id) {
  device.InitV(nullptr, data_id, Json::Value());
  // Host tables: levels and thresholds of the mode-3 alarms (one left at
  // level 0), and change-report settings of the mode-1 analog inputs.
  device.alarm_levels = {{"ALM000000003", 2},
                         {"ALM000000004", 1},
                         {"ALM000000005", 3},
                         {"ALM000000006", 1},
                         {"ALM000000007", 0}};
  // ALM000000007 gets no threshold here, besides its level of 0.
  device.alarm_values = {{"ALM000000003", 90.0f},
                         {"ALM000000004", 10.0f},
                         {"ALM000000005", 25.0f},
                         {"ALM000000006", 30.0f}};
  KTRVDevice::BAOSetting report;
  report.abs_enabled = true;
  report.abs_delta = 5;
  report.period_enabled = true;
  report.period_min = 10;
  report.pct_enabled = true;
  report.pct_delta = 10;
  device.ao_settings["ABC6DEFG1HIJ"] = report;
  if (configure) {
    // The mode travels inside the setting, so a b_mode that ConfigurationSetting does not know is
    // configured as mode 2. The host tables are already filled when InitSetting runs.
    device.InitSetting(ConfigurationSetting(b_mode));
  } else {
    device.b_mode = b_mode;
  }
}

const tarsel_q5_Data_t& SampleRecord() {
  static const tarsel_q5_Data_t record = [] {
    tarsel_q5_Data_t r;
    // Clears the whole object, so registers not assigned below, and update_time, are zero bytes in
    // every run.
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
    r.data_id = kDataId;
    r.ambient_temperature = 25;
    r.group_regs[tarsel::kBusVoltageLow] = 5352;
    r.group_regs[tarsel::kBusCurrent] = 1234;
    r.group_regs[tarsel::kSoc] = 95;
    r.group_regs[tarsel::kRemainingTime] = 125;
    for (int n = 0; n < tarsel::kCellCount; ++n) {
      r.cells[n].cell_resistance = static_cast<std::uint16_t>(300 + n);
      r.cells[n].cell_temperature = static_cast<std::uint16_t>(2500 + 7 * n);
      r.cells[n].cell_voltage = static_cast<std::uint16_t>(3312 + n);
      r.cells[n].cell_soh = 98;
      // The status repeats every six cells: for n from 0 to 5 it is 0x0FFF, 0x0043, 0, 0x0FFF, 0,
      // 0x0043.
      r.cells[n].cell_status = static_cast<std::uint16_t>(n % 3 == 0 ? 0x0FFF : 0x0043 * (n % 2));
    }
    return r;
  }();
  return record;
}

std::vector<std::uint16_t> AnswerOf(int state, const tarsel_q5_Data_t& record) {
  const tarsel::PollRead* read = tarsel::PollReadOfState(state);
  if (read == nullptr) Fail("no read in state " + std::to_string(state));
  std::vector<std::uint16_t> words(static_cast<std::size_t>(read->count));
  // Copies bytes in the record's own memory order, without swapping, and memcpy puts no alignment
  // demand on record_offset.
  std::memcpy(words.data(), reinterpret_cast<const unsigned char*>(&record) + read->record_offset,
              words.size() * sizeof(std::uint16_t));
  return words;
}

int DeliverExactly(tarsel_q5& device, const std::vector<std::uint16_t>& words) {
  // Swapping with an empty vector gives up the old capacity, which clear() would keep.
  std::vector<unsigned short>().swap(device.reply_regs);
  return emu::Deliver(device, words);
}

void RunRound(tarsel_q5& device, const tarsel_q5_Data_t& record) {
  device.RefreshStatus();
  for (int state = tarsel::POLL_AMBIENT; state <= tarsel::POLL_CELLS_TAIL; ++state) {
    // On the first pass this checks that RefreshStatus restarted the round from whatever state the
    // device was in; later passes check that the answer before moved the state on by exactly one.
    TARSEL_FUZZ_CHECK(device.poll_state == state, "a well-formed round went astray");
    DeliverExactly(device, AnswerOf(state, record));
  }
  emu::ClearPending(device);
  TARSEL_FUZZ_CHECK(device.data_ready && !device.last_round_time.is_special(),
                    "a well-formed round did not end");
  // Only the bytes between these two offsets come from answers. data_id lies outside the range, as
  // a device may be configured with another id than the sample's, and so does the round's time
  // stamp.
  const std::size_t first = offsetof(tarsel_q5_Data_t, ambient_temperature);
  const std::size_t last = offsetof(tarsel_q5_Data_t, update_time);
  TARSEL_FUZZ_CHECK(
      std::memcmp(reinterpret_cast<const unsigned char*>(&device.data_rec) + first,
                  reinterpret_cast<const unsigned char*>(&record) + first, last - first) == 0,
      "the record differs from the answers of the round");
}

void Fail(const std::string& what) {
  // Standard error still works after DiscardStdout. Since abort skips atexit handlers, the scratch
  // directory stays behind after a failure.
  std::fprintf(stderr, "tarsel fuzz check failed: %s\n", what.c_str());
  std::abort();
}

}  // namespace tarsel_fuzz

namespace tarsel_fuzz {

namespace {
// Nonzero, so that zeros written into a buffer show; a written byte equal to the pattern does not.
constexpr unsigned char kPattern = 0xA5;
}  // namespace

// A negative size becomes 0 before the cast, which would otherwise turn -1 into a huge allocation.
// Callers still pass the negative length itself to the device.
OutBuffer::OutBuffer(int size) : bytes_(static_cast<std::size_t>(size > 0 ? size : 0), kPattern) {}

bool OutBuffer::UntouchedFrom(std::size_t from) const {
  constexpr std::size_t kGuard = 256;
  // The cap keeps large buffers cheap to scan. With 1000 bytes and `from` 100, bytes 100 to 355
  // and byte 999 are looked at, so a stray write at 500 goes unseen.
  const std::size_t to = std::min(bytes_.size(), from + kGuard);
  for (std::size_t i = from; i < to; ++i) {
    if (bytes_[i] != kPattern) return false;
  }
  // The size test comes first because back() must not be called on an empty vector, where any
  // `from` gives true.
  return from >= bytes_.size() || bytes_.back() == kPattern;
}

int CheckTextRequest(tarsel_q5& device, int out_len) {
  OutBuffer out(out_len);
  // No valid length is negative, so a request that leaves this unset fails the check below.
  int written = -7;
  const int result = device.DeviceIoControl(801, nullptr, 0, out.data(), out_len, written);
  TARSEL_FUZZ_CHECK(written > 0, "801 gave no length");
  // The length counts the newline: for a text of 120 bytes, a buffer of 120 must be accepted and
  // one of 119 refused.
  if (out_len >= written) {
    TARSEL_FUZZ_CHECK(result == 0, "801 refused a buffer the text fits");
    const unsigned char* text = out.bytes().data();
    // The search stops one byte short of the final newline. A text of just a newline passes, as
    // the search then covers no bytes.
    TARSEL_FUZZ_CHECK(text[written - 1] == '\n' &&
                          std::memchr(text, '\n', static_cast<std::size_t>(written) - 1) == nullptr,
                      "801 text is not one line ending in a newline");
    TARSEL_FUZZ_CHECK(out.UntouchedFrom(static_cast<std::size_t>(written)),
                      "801 wrote past its text");
  } else {
    TARSEL_FUZZ_CHECK(result == -1 && out.UntouchedFrom(0), "801 wrote into a buffer too small");
  }
  return written;
}

void CheckAddressRequest(tarsel_q5& device, int out_len) {
  OutBuffer out(out_len);
  int written = -7;
  const int result = device.DeviceIoControl(803, nullptr, 0, out.data(), out_len, written);
  TARSEL_FUZZ_CHECK(written == static_cast<int>(sizeof(void*)), "803 length");
  if (out_len >= static_cast<int>(sizeof(void*))) {
    const Json::Value* address = nullptr;
    // The buffer holds the pointer as raw bytes. It is compared with the address of the device's
    // own member, so it is good only while that device lives.
    std::memcpy(&address, out.data(), sizeof(address));
    TARSEL_FUZZ_CHECK(result == 0 && address == &device.json_data, "803 address");
    TARSEL_FUZZ_CHECK(out.UntouchedFrom(sizeof(void*)), "803 wrote past the address");
  } else {
    TARSEL_FUZZ_CHECK(result == -1 && out.UntouchedFrom(0), "803 wrote into a buffer too small");
  }
}

}  // namespace tarsel_fuzz
