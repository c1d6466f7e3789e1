// What the fuzz targets share: a quiet process in a scratch directory, a
// fresh device on the emulated host with a full configuration of each mode,
// and well-formed polling rounds.
//
// Every target builds a fresh device per input: a device is cheap to build,
// and only a fresh one leaves nothing of one input in the next. What is
// built once per process is only what no input can change: the scratch
// directory with its threshold files and the parsed setting objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "device/record.h"
#include "fuzz/spare_object.h"
#include "plugin/tarsel_q5.h"

namespace tarsel_fuzz {

// The data id of every configured device.
constexpr unsigned kDataId = 1;

// Sends std::cout to a buffer that keeps nothing, for the rest of the
// process: the device writes lines on every call, and formatting them into
// a real stream would cost more than the device's work.
void DiscardStdout();

// Creates an empty directory of its own under the system's temporary
// directory and makes it the working directory; it is removed when the
// process exits normally. Returns its path.
std::string EnterScratchDir(const std::string& name);

// Writes `bytes` to `path` (relative to the working directory), creating
// the directories on the way. Aborts when the file cannot be written.
void WriteFile(const std::string& path, const std::string& bytes);

// The set-up of a target's process: DiscardStdout, then EnterScratchDir
// with `name`, then, when `configuration` is true, WriteConfigurationFiles.
void SetUpProcess(const std::string& name, bool configuration);

// The modes of the device that the targets drive: 1, 3 and 5 publish and
// check at the end of a round, 2 does neither.
constexpr int kModes[] = {1, 3, 5, 2};
inline int ModeOf(std::uint8_t selector) { return kModes[selector % 4]; }

// Writes the threshold files of the full configuration (a YAML file for
// mode 1 and one for mode 3, for data id kDataId) into ./ini/ of the working
// directory.
void WriteConfigurationFiles();

// The setting object of the full configuration of `b_mode`: the mode and,
// for modes 3 and 5, a "thresholdSetting" that names the alarms of the
// mode-3 rules and gives limit rows for mode 5.
const Json::Value& ConfigurationSetting(int b_mode);

// Gives a new device data id `data_id`, the host's tables of the full
// configuration (alarm levels and values, change-report settings) and
// either InitSetting run with ConfigurationSetting(b_mode) on the files of
// WriteConfigurationFiles (which must be in the working directory), or,
// with `configure` false, only b_mode. Its Modbus requests queue on its
// link and are answered only by Deliver.
void Configure(tarsel_q5& device, int b_mode, bool configure, unsigned data_id);

// A fresh device, configured by Configure.
struct FreshDevice {
  explicit FreshDevice(int b_mode, bool configure = true, unsigned data_id = kDataId);
  FuzzDevice device;
};

// A record whose words touch every check of the full configuration: values
// on both sides of the limits and alarm bits set on some cells.
const tarsel_q5_Data_t& SampleRecord();

// The answer words of read `state` of a round, taken from `record`.
std::vector<std::uint16_t> AnswerOf(int state, const tarsel_q5_Data_t& record);

// Hands `words` to the device as the answer it awaits. reply_regs is
// allocated afresh with exactly the answer's size, so that a read past the
// answer hits the sanitizer's guard and not a spare slot of an earlier
// answer.
int DeliverExactly(tarsel_q5& device, const std::vector<std::uint16_t>& words);

// Runs one whole polling round with the words of `record`: RefreshStatus,
// then the 13 answers, each of the size its read awaits. Aborts unless the
// round ended (the device's data present, its round time set, the record's
// register words those of `record`). Drops the requests queued on the link.
void RunRound(tarsel_q5& device, const tarsel_q5_Data_t& record);

// Stops the process with a message on standard error; libFuzzer keeps the
// input as a crash.
[[noreturn]] void Fail(const std::string& what);
#define TARSEL_FUZZ_CHECK(cond, what)                                     \
  do {                                                                    \
    if (!(cond)) ::tarsel_fuzz::Fail(std::string(#cond) + ": " + (what)); \
  } while (0)

}  // namespace tarsel_fuzz

namespace tarsel_fuzz {

// An output buffer of exactly `size` bytes on the heap (none for a size of
// 0 or less), filled with a pattern, so that a write past it is caught and a
// write into it can be seen.
class OutBuffer {
 public:
  explicit OutBuffer(int size);
  void* data() { return bytes_.empty() ? nullptr : bytes_.data(); }
  int size() const { return static_cast<int>(bytes_.size()); }
  // True when none of the bytes from `from` to `from` + 256 (or the end)
  // and not the last byte was written: a write that runs past its text
  // lands right after it.
  bool UntouchedFrom(std::size_t from) const;
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

// Request 801 with an output buffer of `out_len` bytes (exactly that many
// are there), checked against what the request must give: 0 and the text,
// a single line ending in a newline, when it fits, else -1 and nothing
// written; the length in out_written either way. Returns that length.
int CheckTextRequest(tarsel_q5& device, int out_len);

// Request 803 with an output buffer of `out_len` bytes, checked: 0 and the
// object's address when a pointer fits, else -1 and nothing written;
// out_written the size of a pointer either way.
void CheckAddressRequest(tarsel_q5& device, int out_len);

}  // namespace tarsel_fuzz
