/*
 * Turns the command line into an Options object, checks that the choices fit together and produces
 * the help text, with one static table behind it all. ParseArguments splits an argument into name
 * and value, finds the table entry and calls its setter, which checks the value and stores it.
 * Checks between options wait until the last argument is read, so their order on the command line
 * does not matter. HelpText walks the same table, so an entry added there is both parsed and
 * described. Errors travel as text, empty on success.
 */
#include "options.h"

#include <cstring>
#include <functional>
#include <sstream>

#include "cli/cli.h"

namespace runner {

namespace {

using Setter = std::function<std::string(Options&, const std::string&)>;

// One option of the table. `value` does two jobs: it is the placeholder shown in the help, and its
// being null tells ParseArguments to take no value. `set` returns its error without the option's
// name, which ParseArguments puts in front.
struct OptionSpec {
  const char* name;
  const char* value;  // nullptr: a flag without a value
  const char* help;
  Setter set;
};

// Wraps cli::ParseInteger for a setter: stores through `store` when valid.
template <class Store>
Setter Integer(long long min, long long max, Store store) {
  // The limits and `store` are captured by value because the setter stays in the static table long
  // after this call returns. `store` runs only once the number is within its limits, which is what
  // makes the narrowing casts in the table lose nothing.
  return [min, max, store](Options& o, const std::string& v) {
    long long n = 0;
    std::string error;
    if (!cli::ParseInteger(v, min, max, &n, &error)) return error;
    store(o, n);
    return std::string();
  };
}

// The counterpart of Integer for a share between 0 and 1, with the limits fixed here since each
// user of it is a probability.
template <class Store>
Setter Fraction(Store store) {
  return [store](Options& o, const std::string& v) {
    double d = 0;
    std::string error;
    if (!cli::ParseFraction(v, 0, 1, &d, &error)) return error;
    store(o, d);
    return std::string();
  };
}

// A pointer to member lets one setter serve the string options held directly in Options. An empty
// value is refused because an empty string stands for an option that was not given in the checks
// at the end of ParseArguments.
Setter Text(std::string Options::*member) {
  return [member](Options& o, const std::string& v) {
    if (v.empty()) return std::string("needs a non-empty value");
    o.*member = v;
    return std::string();
  };
}

// Built on the first call and kept until exit, so pointers to its entries stay valid. The order of
// the entries is the order of the help text and has no effect on parsing.
const std::vector<OptionSpec>& Specs() {
  static const std::vector<OptionSpec> specs = {
      {"--help", nullptr, "print this text and exit",
       [](Options& o, const std::string&) {
         // Only noted here: parsing goes on, so a bad argument after --help is still reported as
         // an error.
         o.help = true;
         return std::string();
       }},
      {"--version", nullptr, "print the runner's version and exit",
       [](Options& o, const std::string&) {
         o.version = true;
         return std::string();
       }},
      {"--plugin", "FILE", "the plug-in library to load (default: the installed one, found from the "
       "runner's own directory; in the build tree the one built with the runner)",
       Text(&Options::plugin)},
      {"--data-id", "N", "the device's data id, 0 to 4294967295 (default 1)",
       Integer(0, 0xFFFFFFFFLL, [](Options& o, long long n) { o.data_id = static_cast<unsigned>(n); })},
      {"--workdir", "DIR",
       "directory to run the device in; its ./ini/ holds the threshold files (default: the "
       "current directory)",
       Text(&Options::workdir)},
      {"--setting", "FILE",
       "JSON file holding the device's setting object (default: an empty object)",
       Text(&Options::setting_file)},
      {"--sim", nullptr, "poll the simulated unit on a pseudo-terminal instead of a port",
       [](Options& o, const std::string&) {
         o.simulate = true;
         return std::string();
       }},
      {"--port", "DEVICE", "serial port of the unit, e.g. /dev/ttyS1",
       [](Options& o, const std::string& v) {
         // Repeats the test of Text, which cannot be used here because the device name sits inside
         // the nested `serial` and not in Options itself.
         if (v.empty()) return std::string("needs a non-empty value");
         o.serial.device = v;
         return std::string();
       }},
      {"--baud", "N", "line speed (default: the device's baud rate, 9600)",
       Integer(1, 4000000, [](Options& o, long long n) {
         o.serial.baud_rate = static_cast<int>(n);
         // Noted apart from the number, so that a speed given as 9600 can be told from one left at
         // its default.
         o.baud_given = true;
       })},
      {"--parity", "N|E|O", "parity: none, even or odd (default N)",
       [](Options& o, const std::string& v) {
         if (v != "N" && v != "E" && v != "O") return std::string("must be N, E or O");
         // The test above leaves exactly one character, so the first one is the whole value.
         o.serial.parity = v[0];
         return std::string();
       }},
      {"--data-bits", "N", "data bits, 5 to 8 (default 8)",
       Integer(5, 8, [](Options& o, long long n) { o.serial.data_bits = static_cast<int>(n); })},
      {"--stop-bits", "N", "stop bits, 1 or 2 (default 1)",
       Integer(1, 2, [](Options& o, long long n) { o.serial.stop_bits = static_cast<int>(n); })},
      {"--slave", "ID", "Modbus slave id of the unit, 1 to 247 (default 1)",
       Integer(1, 247, [](Options& o, long long n) { o.serial.slave_id = static_cast<int>(n); })},
      {"--timeout", "MS", "answer time-out in milliseconds (default 1000)",
       Integer(1, 600000, [](Options& o, long long n) {
         o.serial.response_timeout = std::chrono::milliseconds(n);
       })},
      {"--byte-timeout", "MS", "longest gap within one answer, in milliseconds (default 500)",
       Integer(1, 600000, [](Options& o, long long n) {
         o.serial.byte_timeout = std::chrono::milliseconds(n);
       })},
      {"--retries", "N",
       "repeat an exchange that brought no answer (lost, late or damaged) up to N times "
       "before the round fails; each repetition is logged in the events file as a "
       "modbus_retry call; 0 to 100 (default 0)",
       Integer(0, 100, [](Options& o, long long n) { o.retries = static_cast<int>(n); })},
      {"--sim-record", "FILE",
       "the simulated unit serves the register words of this 2801-byte record image",
       Text(&Options::record_image)},
      {"--sim-seed", "N", "seed of the simulated unit's generated readings (default 1)",
       Integer(0, 0xFFFFFFFFLL, [](Options& o, long long n) { o.sim_seed = static_cast<std::uint32_t>(n); })},
      {"--sim-drop", "SHARE", "share of the simulated unit's answers lost, 0 to 1 (default 0)",
       Fraction([](Options& o, double d) { o.sim_drop = d; })},
      {"--sim-corrupt", "SHARE",
       "share of the simulated unit's answers damaged by one flipped bit, 0 to 1 (default 0)",
       Fraction([](Options& o, double d) { o.sim_corrupt = d; })},
      {"--sim-fault-seed", "N", "seed of the choice of lost and damaged answers (default 1)",
       Integer(0, 0xFFFFFFFFLL, [](Options& o, long long n) { o.sim_fault_seed = static_cast<std::uint32_t>(n); })},
      {"--rounds", "N", "number of polling rounds, 0 to 1000000 (default 1)",
       Integer(0, 1000000, [](Options& o, long long n) { o.rounds = static_cast<int>(n); })},
      {"--interval", "SECONDS",
       "least time from the start of one round to the start of the next, 1 to 86400 "
       "(default 1); a round also never starts before the second in which the last one "
       "ended is over",
       Integer(1, 86400, [](Options& o, long long n) { o.interval_s = static_cast<int>(n); })},
      {"--out", "DIR",
       "write events.jsonl, history.bin and realtime.json into DIR (created if missing), "
       "unless --events, --history or --json name another file or --no-events or "
       "--no-history is given. DIR is locked while the runner runs: a second runner on it is "
       "refused at start (as is one on the same --history file). A symlink at DIR/history.bin "
       "is not followed: name it with --history to append where it points",
       Text(&Options::out_dir)},
      {"--events", "FILE",
       "write every host call of the plug-in to FILE, one JSON object per line (replaced "
       "on every run, with its FILE.1)",
       Text(&Options::events_file)},
      {"--no-events", nullptr,
       "write no events file (an events file of an earlier run is left as it is)",
       [](Options& o, const std::string&) {
         o.no_events = true;
         return std::string();
       }},
      {"--events-max-mb", "N",
       "once the events file holds more than N MB (of 1,048,576 bytes), checked at the end "
       "of every round, rename it to its name with .1 added (events.jsonl.1, replacing an "
       "older one) and start a new one, so that the two take at most about 2N MB; 1 to "
       "1048576 (default 64: at most about 128 MB, which suits a gateway's disk)",
       Integer(1, 1048576, [](Options& o, long long n) {
         // The count of megabytes fits an int, but its count of bytes may not: the largest value
         // is 1048576 times 1048576, or 2 to the power 40, so the product needs a 64-bit type.
         o.events_max_mb = static_cast<int>(n);
         o.events_max_given = true;
       })},
      {"--history", "FILE",
       "append every record that the device saves as history to FILE, 2801 bytes each; each "
       "record is stored whole or not at all (a round whose record could not be stored "
       "fails). A FILE that ends in a torn record (left by a full disk or a power cut) is "
       "repaired at start: the bytes past its last whole record are appended to FILE.torn "
       "and cut off, and one line says so",
       Text(&Options::history_file)},
      {"--no-history", nullptr,
       "store no history (a history file of an earlier run is left as it is)",
       [](Options& o, const std::string&) {
         o.no_history = true;
         return std::string();
       }},
      {"--history-max-mb", "N",
       "once the history file holds more than N MB (of 1,048,576 bytes) after a record, "
       "rename it to its name with .1 added (history.bin.1, replacing an older one) and start "
       "a new one, so that the two take at most about 2N MB; 1 to 1048576 (default 64: at most "
       "about 128 MB, some 13 hours of rounds a second apart)",
       Integer(1, 1048576, [](Options& o, long long n) {
         // The default of 64 is 67,108,864 bytes, which the 23,959th record of 2801 bytes passes.
         // Two such files hold 47,918 records, about 13.3 hours at one a second, the figure in the
         // help text; change them together.
         o.history_max_mb = static_cast<int>(n);
         o.history_max_given = true;
       })},
      {"--json", "FILE",
       "after every round (and after a restore), write the text of control request 801 to "
       "FILE, under a new name first and renamed into place; not before the device has "
       "published an object (until then a FILE of an earlier run stays)",
       Text(&Options::json_file)},
      {"--load-cache", "FILE", "restore this 2801-byte record image before the first round",
       Text(&Options::cache_file)},
      {"--ioctl", "CODE[/OUTSIZE][=INPUT]",
       "after the rounds, issue a control request with an output buffer of OUTSIZE bytes "
       "(default 4096) and INPUT words:W,W,... (16-bit words), hex:HEXDIGITS or text:TEXT; "
       "repeatable",
       [](Options& o, const std::string& v) {
         Action a;
         a.kind = Action::Kind::kControl;
         // The error of the parser passes through unchanged, so a bad code reads "--ioctl: request
         // code: ..." in the end. The action is added only when the whole request was understood.
         std::string error = ParseControlRequest(v, &a.control);
         if (error.empty()) o.actions.push_back(a);
         return error;
       }},
      {"--get-value", "NAME", "after the rounds, make a value query for NAME; repeatable",
       [](Options& o, const std::string& v) {
         Action a;
         a.kind = Action::Kind::kValueQuery;
         a.name = v;
         // Value queries share one list with the control requests, which keeps the order in which
         // both were given on the command line.
         o.actions.push_back(a);
         return std::string();
       }},
  };
  return specs;
}

// Tests the plain ASCII ranges, so the answer does not depend on the locale.
bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string ParseControlRequest(const std::string& spec, ControlRequest* out) {
  // Filled in here and copied to *out at the very end, so a request refused halfway leaves the
  // caller's object as it was.
  ControlRequest request;
  const auto eq = spec.find('=');
  // For "801/64=words:1" the head is "801/64" and the input "words:1". Without an equals sign find
  // gives npos and the head is the whole text. The slash is then looked for in the head alone, so
  // one inside the input, as in "5=text:a/b", is not taken for an output size.
  const std::string head = spec.substr(0, eq);
  const auto slash = head.find('/');
  std::string error;
  long long n = 0;
  if (!cli::ParseInteger(head.substr(0, slash), INT32_MIN, INT32_MAX, &n, &error)) {
    return "request code: " + error;
  }
  request.code = static_cast<int>(n);
  if (slash != std::string::npos) {
    // A size of 0 is allowed, and the upper limit is 16,777,216 bytes. When no slash is given, the
    // size keeps the default that ControlRequest has.
    if (!cli::ParseInteger(head.substr(slash + 1), 0, 16 * 1024 * 1024, &n, &error)) {
      return "output size: " + error;
    }
    request.out_size = static_cast<int>(n);
  }
  if (eq != std::string::npos) {
    const std::string input = spec.substr(eq + 1);
    if (input.rfind("text:", 0) == 0) {
      // The bytes after the prefix are taken as they stand, with no escapes and no ending zero;
      // "text:" alone gives an empty input.
      request.input.assign(input.begin() + 5, input.end());
    } else if (input.rfind("hex:", 0) == 0) {
      const std::string digits = input.substr(4);
      // Two digits make one byte, so an odd count would leave half a byte. No digits at all passes
      // and gives an empty input.
      if (digits.size() % 2 != 0) return "hex input needs an even number of digits";
      for (std::size_t i = 0; i < digits.size(); i += 2) {
        // Checked before the conversion because std::stoi is more lenient: it skips leading space,
        // takes a sign and stops quietly at the first bad character, so "1g" would become 1.
        if (!IsHexDigit(digits[i]) || !IsHexDigit(digits[i + 1])) {
          return "hex input holds a character that is not a hex digit";
        }
        request.input.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
      }
    } else if (input.rfind("words:", 0) == 0) {
      std::istringstream list(input.substr(6));
      // getline reports no empty item after a final comma, so "1,2," gives the two words 1 and 2.
      for (std::string item; std::getline(list, item, ',');) {
        if (!cli::ParseInteger(item, 0, 65535, &n, &error)) return "input word: " + error;
        const auto word = static_cast<std::uint16_t>(n);
        std::uint8_t bytes[2];
        std::memcpy(bytes, &word, sizeof(bytes));  // host byte order
        // On a little-endian machine the word 258, 0x0102, is stored as the bytes 02 01.
        request.input.insert(request.input.end(), bytes, bytes + 2);
      }
      // The loop does not run for a bare "words:", so the empty list is caught here.
      if (request.input.empty()) return "words input needs at least one word";
    } else {
      return "input must start with words:, hex: or text:";
    }
  }
  *out = request;
  return "";
}

// Setters write straight into *options, so after an error it holds the values of the arguments
// before the bad one.
std::string ParseArguments(const std::vector<std::string>& args, Options* options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    const auto eq = name.find('=');
    // The split is at the first equals sign: "--ioctl=801=text:x" gives the name "--ioctl" and the
    // value "801=text:x". An argument without the leading dashes is left whole and ends as an
    // unknown one.
    if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : Specs()) {
      // Names must match in full, with no abbreviations. They are distinct in the table, so
      // running on after a match changes nothing.
      if (name == s.name) spec = &s;
    }
    if (spec == nullptr) return "unknown argument '" + args[i] + "' (see --help)";
    if (spec->value == nullptr) {
      // has_value is kept apart from the text of the value, so "--sim=" is refused here although
      // its value is empty.
      if (has_value) return name + " takes no value";
    } else if (!has_value) {
      if (i + 1 >= args.size()) return name + " needs a value " + spec->value;
      // The next argument is taken whatever it looks like: "--workdir --sim" names a directory
      // "--sim" and does not turn on the simulation.
      value = args[++i];
    }
    // A repeated option runs its setter again, so the last value wins, except for --ioctl and
    // --get-value, which add to the list of actions.
    const std::string error = spec->set(*options, value);
    if (!error.empty()) return name + ": " + error;
  }
  // Help and version need no unit, so the checks below would wrongly turn down a plain "--help".
  if (options->help || options->version) return "";
  if (options->simulate && !options->serial.device.empty()) return "give --port or --sim, not both";
  if (!options->simulate && options->serial.device.empty()) {
    return "no unit to poll: give --port DEVICE or --sim";
  }
  // A share of 0 damages or loses nothing and cannot be told from the default, so only a share
  // above 0 counts as asking for the simulated unit.
  if (!options->simulate && (!options->record_image.empty() || options->sim_drop > 0 ||
                             options->sim_corrupt > 0)) {
    return "the --sim-... options need --sim";
  }
  if (options->no_events && !options->events_file.empty()) return "give --events or --no-events, not both";
  // Needs the separate flag, since the number alone does not show whether it was given or is the
  // default.
  if (options->no_events && options->events_max_given) {
    return "--events-max-mb needs an events file: not with --no-events";
  }
  if (options->no_history && !options->history_file.empty()) {
    return "give --history or --no-history, not both";
  }
  if (options->no_history && options->history_max_given) {
    return "--history-max-mb needs a history file: not with --no-history";
  }
  return "";
}

std::string HelpText() {
  std::ostringstream out;
  out << "usage: tarsel_runner (--sim | --port DEVICE) [options]\n"
         "\n"
         "Loads the device plug-in as the host does, creates one device, configures it\n"
         "and runs polling rounds against a unit on a serial port or against the\n"
         "simulated unit. Prints one line per round and a summary; the plug-in's own\n"
         "lines appear beside them.\n"
         "\n"
         "Exit status: 0 when every round succeeded; 1 when a round failed, a round\n"
         "whose history record or published text could not be written included; 2 on\n"
         "a bad argument or a failed start (another runner on the same output\n"
         "directory or history file included); 3 when the events log could not be\n"
         "written while running, which ends the run; killed by the signal when a\n"
         "second stop signal ends the run at once. SIGINT, SIGTERM and SIGHUP stop the\n"
         "run after the current step (a wait ends at once); a closed standard output\n"
         "does not end it.\n"
         "\n"
         "options:\n";
  // Reads only the names, placeholders and texts of the table; no setter is called.
  for (const OptionSpec& s : Specs()) {
    out << "  " << s.name << (s.value != nullptr ? std::string(" ") + s.value : "") << "\n";
    // The help text, wrapped to lines of at most 78 characters.
    std::istringstream words(s.help);
    std::string line;
    for (std::string word; words >> word;) {
      // Counts 6 columns of indent, the line so far, a space and the word: after 66 characters a
      // word of 5 makes 78 and still fits, one of 6 starts a new line. The test for an empty line
      // keeps a word too long for any line from printing a blank one before it.
      if (!line.empty() && 6 + line.size() + 1 + word.size() > 78) {
        out << "      " << line << "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    // The loop prints a line only when the next word overflows it, so the last one is still
    // waiting here.
    if (!line.empty()) out << "      " << line << "\n";
  }
  return out.str();
}

}  // namespace runner
