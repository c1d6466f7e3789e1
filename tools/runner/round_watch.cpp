/*
 * Records what the device does in a round and judges it. Begin clears the round's record; during
 * the device call Exchange notes each request after the line has answered, while OnCall counts and
 * stores history records. JudgeRound keeps no state and works only on the list and count it is
 * handed.
 */
#include "round_watch.h"

namespace runner {

namespace {

constexpr std::size_t kReadsPerRound = 13;

}  // namespace

RoundVerdict JudgeRound(const std::vector<Exchange>& reads, std::size_t history_saves) {
  if (reads.empty()) return {false, "no read request"};
  // With 15 reads, first is 2 and indexes 2 to 14 are judged; the two earlier reads cannot fail
  // the round.
  const std::size_t first = reads.size() > kReadsPerRound ? reads.size() - kReadsPerRound : 0;
  // Runs before the count check, so a short round still reports its failed read's cause and
  // whether a stop interrupted it.
  for (std::size_t i = first; i < reads.size(); ++i) {
    if (!reads[i].answered) {
      const std::string why = reads[i].error.empty() ? "not answered" : reads[i].error;
      return {false, emu::Describe(reads[i].request) + ": " + why,
              reads[i].failure == emu::ModbusAnswer::Failure::kInterrupted};
    }
  }
  if (reads.size() < kReadsPerRound) {
    return {false, "only " + std::to_string(reads.size()) + " read requests"};
  }
  if (history_saves == 0) return {false, "no history saved"};
  return {true, "ok"};
}

std::optional<long long> RoundWatch::OnCall(const emu::HostCall& call) {
  // The attempt that failed is repeated: the repetition stands for it.
  if (call.name == "modbus_retry" && !exchanges_.empty()) exchanges_.pop_back();
  if (call.name == "SaveDeviceHistory") {
    // Counted even when storing fails; that failure is reported through history_error_ instead.
    ++history_saves_;
    if (history_ == nullptr) {
      ++history_records_;
    } else {
      const emu::Bytes& data = call.Data("data");
      const std::string error = history_->Append(data.data(), data.size());
      if (error.empty()) {
        ++history_records_;
      } else if (history_error_.empty()) {
        history_error_ = error;
      }
    }
  }
  return std::nullopt;
}

bool RoundWatch::NeedsArgs(std::string_view call_name) const {
  // OnCall reads the record's data under this same condition, so the two must change together.
  return history_ != nullptr && call_name == "SaveDeviceHistory";
}

emu::ModbusAnswer RoundWatch::Exchange(const emu::ModbusRequest& request) {
  emu::ModbusAnswer answer = line_->Exchange(request);
  runner::Exchange seen;
  seen.request = request;
  seen.answered = answer.ok;
  seen.error = answer.error;
  seen.words = answer.words;
  seen.failure = answer.failure;
  exchanges_.push_back(std::move(seen));
  return answer;
}

void RoundWatch::Begin() {
  exchanges_.clear();
  history_saves_ = 0;
  history_error_.clear();
}

}  // namespace runner
