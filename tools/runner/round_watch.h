// What the runner learns about one device's polling rounds: the host calls
// the device makes and the exchanges of its Modbus link.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emu/env.h"
#include "emu/transport.h"
#include "history_file.h"

namespace runner {

// One request of the device and what became of it.
struct Exchange {
  emu::ModbusRequest request;
  bool answered = false;  // a well-formed answer was delivered
  std::string error;      // why not, when not (the cause alone)
  emu::Words words;       // the answer, when answered
  emu::ModbusAnswer::Failure failure = emu::ModbusAnswer::Failure::kNone;
};

struct RoundVerdict {
  bool ok = false;
  std::string text;      // "ok", or what went wrong
  bool stopped = false;  // a stop interrupted the round: it neither succeeded nor failed
};

// A round succeeds when the device issued at least 13 read requests, its
// last 13 were all answered, and it saved history during the round. A round
// whose exchange a stop interrupted is stopped.
// `reads` are the round's read requests in the order issued, those never
// served included (not answered).
RoundVerdict JudgeRound(const std::vector<Exchange>& reads, std::size_t history_saves);

// Both the Env behind the events log and the transport in front of the
// line. Every exchange passes on to `line` unchanged, and is seen once
// however often the link repeats it (modbus_retry); every history record
// saved is appended to `history` (when given), whole or not at all; a record
// that could not be stored is named by history_error() until the next
// Begin(). There must be a line before the first exchange. Not safe for use
// from several threads.
class RoundWatch : public emu::Env, public emu::ModbusTransport {
 public:
  RoundWatch(emu::ModbusTransport* line, HistoryFile* history)
      : line_(line), history_(history) {}

  std::optional<long long> OnCall(const emu::HostCall& call) override;
  // Only the records saved as history, and only when they are stored.
  bool NeedsArgs(std::string_view call_name) const override;
  emu::ModbusAnswer Exchange(const emu::ModbusRequest& request) override;

  // The line that exchanges go on to from now on.
  void set_line(emu::ModbusTransport* line) { line_ = line; }
  // Forgets what was seen so far: the start of a round or of an action.
  void Begin();
  const std::vector<runner::Exchange>& exchanges() const { return exchanges_; }
  std::size_t history_saves() const { return history_saves_; }
  // Records stored in all.
  std::size_t history_records() const { return history_records_; }
  // Why a record saved since Begin() was not stored (the first one), or empty.
  const std::string& history_error() const { return history_error_; }

 private:
  emu::ModbusTransport* line_;
  HistoryFile* history_;
  std::vector<runner::Exchange> exchanges_;
  std::size_t history_saves_ = 0;    // since Begin()
  std::size_t history_records_ = 0;  // in all
  std::string history_error_;        // since Begin()
};

}  // namespace runner
