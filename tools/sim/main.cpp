// tarsel_sim: a simulated battery monitoring unit on a pseudo-terminal.
// Prints the serial device to open on its first line, then serves until
// interrupted, and last prints what it served.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "sim_unit.h"

namespace {

const char kUsage[] =
    "usage: tarsel_sim [options]\n"
    "\n"
    "Serves the battery monitoring unit of one string (254 cells) as a Modbus RTU\n"
    "slave on a pseudo-terminal. The first line of output is the serial device for\n"
    "a master to open (e.g. /dev/pts/3). Stops on SIGINT or SIGTERM.\n"
    "\n"
    "options:\n"
    "  --record FILE    serve the register words of a 2801-byte data record image\n"
    "                   (e.g. one record of a history file); without it the unit\n"
    "                   serves generated readings\n"
    "  --seed N         seed of the generated readings (default 1)\n"
    "  --slave ID       Modbus slave id, 1 to 247 (default 1)\n"
    "  --drop SHARE     share of answers lost on the line, 0 to 1 (default 0)\n"
    "  --corrupt SHARE  share of answers sent with one bit flipped, 0 to 1 (default 0)\n"
    "  --fault-seed N   seed of the choice of lost and damaged answers (default 1)\n"
    "  --help           print this text\n"
    "  --version        print the version and exit\n";

// Returns the exit status as well as printing, so that main can end with one return statement; a
// bad argument, an unreadable record and a failed start all give 2.
int Fail(const std::string& message) {
  std::cerr << "tarsel_sim: " << message << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sim::UnitOptions options;
  std::string record;
  long long seed = 1;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    const auto eq = name.find('=');
    // Only an argument that starts with "--" is split, and at its first '=', so a value may hold
    // more of them: "--record=a=b" gives the value "a=b".
    const bool inline_value = name.rfind("--", 0) == 0 && eq != std::string::npos;
    if (inline_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (name == "--version") {
      std::cout << "tarsel_sim " << TARSEL_VERSION << "\n";
      return 0;
    }
    const bool known = name == "--record" || name == "--seed" || name == "--slave" ||
                       name == "--drop" || name == "--corrupt" || name == "--fault-seed";
    // Tested before a value is taken, so that an unknown last argument is reported as unknown and
    // not as lacking a value.
    if (!known) return Fail("unknown argument '" + args[i] + "' (see --help)");
    if (!inline_value) {
      if (i + 1 >= args.size()) return Fail(name + " needs a value");
      // The next argument is taken whatever it looks like, and the extra step of i keeps it from
      // being parsed as an option.
      value = args[++i];
    }
    std::string error;
    long long n = 0;
    bool ok = true;
    if (name == "--record") {
      record = value;
    } else if (name == "--seed") {
      // The upper bound is the largest 32-bit value, so the cast before GenerateReadings loses
      // nothing.
      ok = cli::ParseInteger(value, 0, 0xFFFFFFFFLL, &seed, &error);
    } else if (name == "--slave") {
      ok = cli::ParseInteger(value, 1, 247, &n, &error);
      options.slave_id = static_cast<int>(n);
    } else if (name == "--drop") {
      ok = cli::ParseFraction(value, 0, 1, &options.drop_share, &error);
    } else if (name == "--corrupt") {
      ok = cli::ParseFraction(value, 0, 1, &options.corrupt_share, &error);
    } else {
      // Reached for --fault-seed alone: a name added to `known` without its own branch would end
      // up here and set the fault seed.
      ok = cli::ParseInteger(value, 0, 0xFFFFFFFFLL, &n, &error);
      options.fault_seed = static_cast<std::uint32_t>(n);
    }
    if (!ok) return Fail(name + ": " + error);
  }

  sim::Registers registers = sim::EmptyRegisters();
  if (!record.empty()) {
    std::vector<std::uint8_t> image;
    std::string error;
    if (!cli::ReadFile(record, &image, &error)) return Fail(error);
    error = sim::LoadRecordImage(image.data(), image.size(), &registers);
    if (!error.empty()) return Fail(record + ": " + error);
  } else {
    // The seed matters only here; with a record image it is checked but has no effect.
    sim::GenerateReadings(static_cast<std::uint32_t>(seed), &registers);
  }

  // Block the stop signals before the serving thread starts, so that only
  // sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // The new thread inherits this mask. A stop signal that comes before sigwait stays pending, so
  // it is not lost.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::string error;
  auto unit = sim::SimUnit::Start(options, registers, &error);
  if (unit == nullptr) return Fail(error);
  // Printed once the unit is serving, so a master may open the device at once. The flush matters:
  // into a pipe the line could otherwise stay buffered while main sits in sigwait.
  std::cout << unit->path() << std::endl;

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  // A snapshot, as the unit is still serving. Broadcasts count as requests only, and exceptions
  // are part of answered: 10 requests with 1 broadcast, 2 dropped and 1 corrupted leave 6
  // answered.
  const sim::UnitStats stats = unit->Stats();
  std::cerr << "tarsel_sim: " << stats.requests << " requests, " << stats.answered
            << " answered (" << stats.exceptions << " exceptions), " << stats.dropped
            << " dropped, " << stats.corrupted << " corrupted\n";
  // Destroying `unit` on return wakes the serving thread through its stop pipe and joins it before
  // the descriptors are closed.
  return 0;
}
