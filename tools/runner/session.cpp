#include "session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <json/value.h>

#include "cli/cli.h"
#include "device/record.h"
#include "emu/env.h"
#include "emu/json_events.h"
#include "emu/link.h"
#include "emu/serial_transport.h"
#include "host/host.h"
#include "events_file.h"
#include "files.h"
#include "history_file.h"
#include "library.h"
#include "output_text.h"
#include "round_watch.h"
#include "serial_line.h"
#include "sim/sim_unit.h"
#include "start_error.h"
#include "stop.h"

namespace runner {

namespace {

// Most requests served for one device call: a round takes 13.
constexpr std::size_t kMaxExchangesPerStep = 1000;
// First size of the output buffer for the text of request 801.
constexpr int kJsonBufferSize = 256 * 1024;
// Largest text of request 801 the runner takes.
constexpr int kJsonMaxSize = 64 * 1024 * 1024;
constexpr int kRealtimeJsonCode = 801;

// True when the `size` bytes at `data` are the JSON text null, the text of
// request 801 before the device has published an object.
bool IsNullText(const std::uint8_t* data, std::size_t size) {
  std::string text(data, data + size);
  while (!text.empty() &&
         (text.back() == '\0' || std::isspace(static_cast<unsigned char>(text.back())))) {
    text.pop_back();
  }
  return text == "null";
}

// Opens /dev/null on a standard descriptor (0, 1, 2) that is closed, so
// that no file the runner opens takes its place and receives its lines.
void KeepStandardFilesOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

// The end of a session that failed: its one error line, after what it printed.
int Fail(const std::string& line, int status) {
  std::cout.flush();
  std::cerr << "tarsel_runner: " << line << "\n";
  return status;
}

// The start of the wall-clock second after the one that holds `t`.
Clock::time_point NextSecond(Clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t) + std::chrono::seconds(1);
}

struct DeviceDeleter {
  void operator()(KTRSPDevice* device) const { delete device; }
};

// The session proper: everything that lives while the plug-in is loaded.
class Session {
 public:
  explicit Session(const Options& options) : o_(options) {}
  int Run(const Library& library);

 private:
  void Start(const Library& library);
  enum class RoundEnd { kOk, kFailed, kStopped };
  RoundEnd PollRound(int number);
  bool WriteRealtimeJson();
  void RunAction(const Action& action);
  void RunControl(const ControlRequest& request);
  void RunValueQuery(const std::string& name);
  void ServeDevice();
  std::vector<Exchange> ReadsOfStep() const;
  void FlushOutputs();

  const Options& o_;
  Json::Value setting_;
  std::vector<std::uint8_t> cache_;
  EventsFile events_;
  HistoryFile history_;
  bool published_ = false;  // request 801 gave an object at least once
  std::unique_ptr<sim::SimUnit> unit_;
  std::unique_ptr<SerialLine> line_;
  std::unique_ptr<RoundWatch> watch_;
  std::unique_ptr<emu::JsonEventsEnv> events_env_;
  std::unique_ptr<emu::ScopedEnv> scoped_env_;
  std::vector<std::shared_ptr<Provider>> providers_;
  std::unique_ptr<KTRSPDevice, DeviceDeleter> device_;
  SPModbus* modbus_ = nullptr;
  // Output buffer of request 801, kept at the size the last text needed so
  // that each round asks once.
  std::vector<std::uint8_t> json_buffer_ = std::vector<std::uint8_t>(kJsonBufferSize);
};

void Session::Start(const Library& library) {
  setting_ = ReadSetting(o_.setting_file);
  cache_ = ReadInput("cache image", o_.cache_file);
  sim::Registers registers = sim::EmptyRegisters();
  if (o_.simulate) {
    if (!o_.record_image.empty()) {
      const std::vector<std::uint8_t> image = ReadInput("record image", o_.record_image);
      const std::string error = sim::LoadRecordImage(image.data(), image.size(), &registers);
      if (!error.empty()) throw StartError("record image " + o_.record_image + ": " + error);
    } else {
      sim::GenerateReadings(o_.sim_seed, &registers);
    }
  }
  if (!o_.events_file.empty()) {
    const std::string error =
        events_.Open(o_.events_file, static_cast<std::uint64_t>(o_.events_max_mb) << 20);
    if (!error.empty()) throw StartError(error);
  }
  if (!o_.history_file.empty()) {
    std::string note;
    const std::string error =
        history_.Open(o_.history_file, tarsel::kRecordSize,
                      static_cast<std::uint64_t>(o_.history_max_mb) << 20, &note,
                      // A symlink planted in a directory others can write is not followed.
                      !o_.history_in_out_dir);
    if (!error.empty()) throw StartError(error);
    if (!note.empty()) Say(note);
  }

  providers_ = library.get_providers()();
  std::shared_ptr<KTRSPDeviceProvider> provider;
  for (const auto& p : providers_) {
    if (!provider) provider = std::dynamic_pointer_cast<KTRSPDeviceProvider>(p);
  }
  if (!provider) throw StartError("plug-in " + o_.plugin + " offers no serial device provider");

  // The recording is in place before the device exists, so that no host
  // call of the device goes unseen.
  watch_ = std::make_unique<RoundWatch>(nullptr, o_.history_file.empty() ? nullptr : &history_);
  if (!o_.events_file.empty()) {
    events_env_ = std::make_unique<emu::JsonEventsEnv>(events_.stream(), watch_.get());
    scoped_env_ = std::make_unique<emu::ScopedEnv>(events_env_.get());
  } else {
    scoped_env_ = std::make_unique<emu::ScopedEnv>(watch_.get());
  }

  device_.reset(provider->create());
  if (!device_) throw StartError("the plug-in's provider made no device");
  modbus_ = dynamic_cast<SPModbus*>(device_.get());
  if (modbus_ == nullptr) throw StartError("the plug-in's device is not a Modbus device");
  if (events_env_) {
    events_env_->NameDevice(static_cast<const VDeviceInterface*>(device_.get()),
                            std::to_string(o_.data_id));
  }
  device_->InitV(nullptr, o_.data_id, Json::Value());

  emu::SerialSettings serial = o_.serial;
  if (!o_.baud_given) serial.baud_rate = device_->baud_rate;
  if (o_.simulate) {
    sim::UnitOptions unit;
    unit.slave_id = serial.slave_id;
    unit.drop_share = o_.sim_drop;
    unit.corrupt_share = o_.sim_corrupt;
    unit.fault_seed = o_.sim_fault_seed;
    std::string error;
    unit_ = sim::SimUnit::Start(unit, registers, &error);
    if (!unit_) throw StartError(error);
    serial.device = unit_->path();
    Say("simulated unit on " + serial.device);
  }
  std::string error;
  line_ = SerialLine::Open(serial, &error);
  if (!line_) throw StartError(error);
  watch_->set_line(line_.get());
  emu::AttachTransport(*modbus_, watch_.get());
  emu::SetRetries(*modbus_, o_.retries);
  // Requests wait for the runner to serve them, so that every answer is
  // delivered after the device call that asked for it has returned.
  emu::SetAutoServe(*modbus_, false);

  if (!o_.workdir.empty() && chdir(o_.workdir.c_str()) != 0) {
    throw StartError("cannot enter working directory " + o_.workdir + ": " + std::strerror(errno));
  }
  try {
    Say("InitSetting: " + std::to_string(device_->InitSetting(setting_)));
  } catch (const std::exception& e) {
    throw StartError(std::string("InitSetting failed: ") + e.what());
  }
  ServeDevice();
  if (events_.is_open()) {
    const std::string error = events_.Commit();
    if (!error.empty()) throw StartError(error);
  }
}

void Session::ServeDevice() { emu::ServePending(*modbus_, kMaxExchangesPerStep); }

std::vector<Exchange> Session::ReadsOfStep() const {
  std::vector<Exchange> reads;
  for (const Exchange& e : watch_->exchanges()) {
    if (e.request.kind == emu::ModbusRequest::Kind::kReadHolding) reads.push_back(e);
  }
  for (const emu::ModbusRequest& r : emu::PendingRequests(*modbus_)) {
    if (r.kind == emu::ModbusRequest::Kind::kReadHolding) reads.push_back(Exchange{r, false, "", {}});
  }
  return reads;
}

// The end of a round, restore or action: the events log is flushed (and
// kept to its size), so that it holds every call so far.
void Session::FlushOutputs() {
  if (!o_.events_file.empty()) {
    const std::string error = events_.Flush();
    if (!error.empty()) throw OutputError(error);
  }
}

Session::RoundEnd Session::PollRound(int number) {
  const Clock::time_point start = Clock::now();
  line_->Mend();
  watch_->Begin();
  emu::ClearPending(*modbus_);  // left over only when a device call threw
  std::string exception;
  try {
    device_->RefreshStatus();
    ServeDevice();
  } catch (const std::exception& e) {
    exception = e.what();
  }
  RoundVerdict verdict = exception.empty() ? JudgeRound(ReadsOfStep(), watch_->history_saves())
                                           : RoundVerdict{false, "exception: " + exception};
  if (verdict.ok && !watch_->history_error().empty()) {
    verdict = {false, "history record not stored: " + watch_->history_error()};
  }
  // A round that a stop cut short neither succeeded nor failed.
  Say("round " + std::to_string(number) + " at " + LocalTime(start) + ": " +
      (verdict.ok ? "ok" : verdict.stopped ? "stopped" : "failed: " + verdict.text));
  const std::string warning = history_.TakeWarning();
  if (!warning.empty()) Say(warning);
  const bool published = o_.json_file.empty() || WriteRealtimeJson();
  FlushOutputs();
  if (verdict.stopped) return RoundEnd::kStopped;
  return verdict.ok && published ? RoundEnd::kOk : RoundEnd::kFailed;
}

// Returns false when the text could not be stored.
bool Session::WriteRealtimeJson() {
  try {
    std::vector<std::uint8_t>& out = json_buffer_;
    int written = 0;
    int result = device_->DeviceIoControl(kRealtimeJsonCode, nullptr, 0, out.data(),
                                          static_cast<int>(out.size()), written);
    if (result == -1 && written > static_cast<int>(out.size()) && written <= kJsonMaxSize) {
      out.resize(static_cast<std::size_t>(written));
      written = 0;
      result = device_->DeviceIoControl(kRealtimeJsonCode, nullptr, 0, out.data(),
                                        static_cast<int>(out.size()), written);
    }
    ServeDevice();
    if (result != 0) {
      Say("request 801 gave " + std::to_string(result) + "; " + o_.json_file + " not written");
      return true;
    }
    const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(std::max(written, 0)), out.size());
    // Until the device has published an object, a file of an earlier run
    // is worth more than "null".
    if (!published_ && IsNullText(out.data(), size)) {
      return true;
    }
    published_ = true;
    std::string error;
    if (!WriteWholeFile(o_.json_file, out.data(), size, &error)) {
      Say("published text not stored: " + error);
      return false;
    }
  } catch (const std::exception& e) {
    Say(std::string("request 801 threw: ") + e.what());
  }
  return true;
}

void Session::RunControl(const ControlRequest& request) {
  // The device reads the words its request code calls for; a short input
  // is padded with zeros so that it never reads past the buffer.
  std::vector<std::uint8_t> input(request.input);
  input.resize(std::max<std::size_t>(input.size(), 16), 0);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(request.out_size, 1)), 0);
  int written = 0;
  const std::string call = "DeviceIoControl(" + std::to_string(request.code) + ", " +
                           std::to_string(request.input.size()) + " input bytes, " +
                           std::to_string(request.out_size) + "-byte output)";
  int result = 0;
  try {
    result = device_->DeviceIoControl(request.code, input.data(),
                                      static_cast<int>(request.input.size()), out.data(),
                                      request.out_size, written);
    ServeDevice();
  } catch (const std::exception& e) {
    Say(call + " threw: " + e.what());
    return;
  }
  Say(call + ": result " + std::to_string(result) + ", written " + std::to_string(written));
  const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(std::max(written, 0)),
                                                  static_cast<std::size_t>(request.out_size));
  if (shown > 0) Say("  output: " + Shown(out.data(), shown));
}

void Session::RunValueQuery(const std::string& name) {
  const std::string call = "Get_Value(0, \"" + name + "\")";
  try {
    const double value = device_->Get_Value(0, name);
    std::ostringstream text;
    text << value;
    Say(call + ": returned " + text.str());
  } catch (const std::out_of_range& e) {
    Say(call + ": out_of_range: " + e.what());
  } catch (const std::exception& e) {
    Say(call + " threw: " + e.what());
  }
}

void Session::RunAction(const Action& action) {
  watch_->Begin();
  if (action.kind == Action::Kind::kControl) {
    RunControl(action.control);
  } else {
    RunValueQuery(action.name);
  }
  for (const Exchange& e : watch_->exchanges()) {
    const std::string what = emu::Describe(e.request);
    if (e.answered) {
      Say("  " + what + ": answered " + WordsText(e.words));
    } else {
      Say("  " + what + ": " + (e.error.empty() ? std::string("not answered") : e.error));
    }
  }
  FlushOutputs();
}

int Session::Run(const Library& library) {
  Start(library);

  if (!o_.cache_file.empty()) {
    watch_->Begin();
    try {
      const std::string image(cache_.begin(), cache_.end());
      Say("LoadFromCache(" + std::to_string(image.size()) + " bytes): " +
          std::to_string(device_->LoadFromCache(image)));
      ServeDevice();
    } catch (const std::exception& e) {
      Say(std::string("LoadFromCache threw: ") + e.what());
    }
    if (!o_.json_file.empty()) WriteRealtimeJson();
    FlushOutputs();
  }

  int done = 0;
  int failed = 0;
  // A restore ends a round too; the first polling round ends in a later second.
  Clock::time_point next = o_.cache_file.empty() ? Clock::now() : NextSecond(Clock::now());
  for (int round = 1; round <= o_.rounds; ++round) {
    WaitUntil(next);
    if (StopRequested()) break;
    const Clock::time_point start = Clock::now();
    const RoundEnd end = PollRound(round);
    if (end == RoundEnd::kStopped) break;
    if (end == RoundEnd::kFailed) ++failed;
    ++done;
    // Each round ends in a second of its own: the device stamps its rounds
    // in whole seconds.
    next = std::max(start + std::chrono::seconds(o_.interval_s), NextSecond(Clock::now()));
  }
  if (StopRequested()) Say("stopped by a signal");

  for (const Action& action : o_.actions) RunAction(action);
  FlushOutputs();  // a log that cannot be completed fails the run

  std::string summary = std::to_string(done) + (done == 1 ? " round: " : " rounds: ") +
                        std::to_string(done - failed) + " ok, " + std::to_string(failed) +
                        " failed";
  if (!o_.history_file.empty()) {
    summary += "; " + std::to_string(watch_->history_records()) + " history records added to " +
               o_.history_file;
  }
  Say(summary);
  return failed > 0 ? 1 : 0;
}

}  // namespace

int RunSession(Options o) {
  // Every file keeps naming what it named on the command line after the
  // session enters its working directory.
  for (std::string* path : {&o.setting_file, &o.cache_file, &o.record_image, &o.out_dir,
                            &o.events_file, &o.history_file, &o.json_file, &o.workdir,
                            &o.serial.device}) {
    *path = cli::Absolute(*path);
  }
  if (o.plugin.find('/') != std::string::npos) o.plugin = cli::Absolute(o.plugin);

  KeepStandardFilesOpen();  // first: the wake pipe must not become standard output
  InstallStopHandlers();

  try {
    if (!o.out_dir.empty()) {
      MakeOutDir(o.out_dir);
      LockOutDir(o.out_dir);
      if (o.events_file.empty() && !o.no_events) o.events_file = o.out_dir + "/events.jsonl";
      if (o.history_file.empty() && !o.no_history) {
        o.history_file = o.out_dir + "/history.bin";
        o.history_in_out_dir = true;
      }
      if (o.json_file.empty()) o.json_file = o.out_dir + "/realtime.json";
      // What a runner killed in the middle of a write left behind in the
      // directory, which no other runner writes now.
      if (o.json_file == o.out_dir + "/realtime.json") {
        RemoveStaleTemporaries(o.json_file, {kWholeFileInfix});
      }
      if (o.events_file == o.out_dir + "/events.jsonl") {
        RemoveStaleTemporaries(o.events_file, EventsFile::TemporaryInfixes());
      }
    }
    Library library(o.plugin);
    int status;
    {
      Session session(o);
      status = session.Run(library);
    }
    return status;
  } catch (const StartError& e) {
    return Fail(e.what(), 2);
  } catch (const OutputError& e) {
    return Fail(e.what(), 3);
  } catch (const std::exception& e) {
    // From the plug-in while it was created or configured, or from the
    // standard library (memory).
    return Fail(std::string("unexpected error: ") + e.what(), 2);
  }
}

}  // namespace runner
