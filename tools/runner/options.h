// The command line of tarsel_runner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emu/serial_transport.h"

namespace runner {

// One control request: DeviceIoControl(code, input, out_size bytes of output).
struct ControlRequest {
  int code = 0;
  std::vector<std::uint8_t> input;
  int out_size = 4096;
};

// The default size limit of the events log, in MB of 1,048,576 bytes: the
// log and the one before it then take at most about 128 MB of a gateway's
// disk.
constexpr int kDefaultEventsMaxMb = 64;

// The default size limit of the history file, in MB: history.bin and
// history.bin.1 then take at most about 128 MB, some 13 hours of rounds a
// second apart (2801 bytes each).
constexpr int kDefaultHistoryMaxMb = 64;

// A step taken after the polling rounds, in command-line order.
struct Action {
  enum class Kind { kControl, kValueQuery };
  Kind kind = Kind::kControl;
  ControlRequest control;  // kControl
  std::string name;        // kValueQuery: the variable name asked for
};

struct Options {
  bool help = false;
  bool version = false;
  std::string plugin;  // the plug-in library
  unsigned data_id = 1;
  std::string workdir;  // empty: the current directory
  std::string setting_file;  // empty: an empty setting object

  bool simulate = false;  // serve the device from the simulated unit
  emu::SerialSettings serial;  // serial.device is the port; ignored with simulate
  bool baud_given = false;     // else the device's own baud rate
  int retries = 0;  // repetitions of an exchange that brought no answer

  std::string record_image;   // the simulated unit's registers, from a record image
  std::uint32_t sim_seed = 1;  // else its generated readings, from this seed
  double sim_drop = 0;
  double sim_corrupt = 0;
  std::uint32_t sim_fault_seed = 1;

  int rounds = 1;
  int interval_s = 1;

  std::string out_dir;  // default directory of the three files below
  std::string events_file;
  std::string history_file;
  bool history_in_out_dir = false;  // history_file is out_dir's, not named with --history
  std::string json_file;
  bool no_events = false;  // write no events file, not even in out_dir
  int events_max_mb = kDefaultEventsMaxMb;  // size at which a new events file starts
  bool events_max_given = false;
  bool no_history = false;  // store no history, not even in out_dir
  int history_max_mb = kDefaultHistoryMaxMb;  // size at which a new history file starts
  bool history_max_given = false;

  std::string cache_file;  // restored before the first round
  std::vector<Action> actions;
};

// Reads the arguments (without the program name) into *options, which holds
// the defaults on entry. Returns an empty text, or one line saying what is
// wrong.
std::string ParseArguments(const std::vector<std::string>& args, Options* options);

// The --help text: every option, its argument and its default.
std::string HelpText();

// Reads a control request of the form CODE[/OUTSIZE][=INPUT], INPUT being
// words:W,W,... (16-bit words, stored in host byte order), hex:HEXDIGITS or
// text:ANY TEXT.
std::string ParseControlRequest(const std::string& spec, ControlRequest* out);

}  // namespace runner
