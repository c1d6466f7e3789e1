/*
 * Decides how each answer from the unit moves a polling round on. A table fixed at compile time
 * pairs each read state with its registers and its byte offset in the record; TakeAnswer looks up
 * the awaited read, copies the answer there and names the successor state. Nothing is kept between
 * calls: the caller must store next_state before it hands in the next answer.
 */
#include "device/poll_round.h"

#include <cstring>

namespace tarsel {

namespace {

constexpr int kCellBlockRegisters = 125;  // 25 cells
constexpr int kFullCellBlocks = 10;

constexpr PollRead Read(int state, int start, int count) {
  // An unmapped register gives offset -1, which the cast turns into a huge value;
  // ReadsTileTheRecord then fails the build.
  return PollRead{state, start, count, static_cast<std::size_t>(RecordOffsetOfRegister(start))};
}

// k counts from 1: block 10 is state 22 and covers registers 7729 to 7853, just before the tail.
constexpr PollRead CellBlock(int k) {
  return Read(POLL_CELLS + k - 1, kCellFirstRegister + kCellBlockRegisters * (k - 1),
              kCellBlockRegisters);
}

// Indexed by state - POLL_AMBIENT.
constexpr PollRead kReads[kRoundReads] = {
    Read(POLL_AMBIENT, kAmbientRegister, 1),
    Read(POLL_GROUP, kGroupFirstRegister, kGroupWords),
    CellBlock(1),
    CellBlock(2),
    CellBlock(3),
    CellBlock(4),
    CellBlock(5),
    CellBlock(6),
    CellBlock(7),
    CellBlock(8),
    CellBlock(9),
    CellBlock(10),
    Read(POLL_CELLS_TAIL, kCellFirstRegister + kCellBlockRegisters * kFullCellBlocks,
         kCellRegisterCount - kCellBlockRegisters * kFullCellBlocks),
};

// The answers of one round fill the record from ambient_temperature to the
// last cell word without a gap or an overlap.
constexpr bool ReadsTileTheRecord() {
  std::size_t next = offsetof(tarsel_q5_Data_t, ambient_temperature);
  for (const PollRead& read : kReads) {
    if (read.record_offset != next) return false;
    // Two bytes per register: 4 + 2 = 6 for the group block, then 6 + 248 = 254 for the first
    // cell.
    next += 2u * static_cast<std::size_t>(read.count);
  }
  return next == offsetof(tarsel_q5_Data_t, update_time);
}

static_assert(ReadsTileTheRecord(), "the 13 reads tile record bytes 4 to 2793");
static_assert(kReads[kRoundReads - 1].start == 7854 && kReads[kRoundReads - 1].count == 20,
              "the last read is registers 7854 to 7873");

}  // namespace

const PollRead* PollReadOfState(int state) {
  if (state < POLL_AMBIENT || state > POLL_CELLS_TAIL) return nullptr;
  return &kReads[state - POLL_AMBIENT];
}

AnswerAction TakeAnswer(int poll_state, const std::uint16_t* words, std::size_t word_count,
                        int ctrl_expect, tarsel_q5_Data_t& record) {
  AnswerAction action;
  if (poll_state == POLL_WRITE_REGISTER) {
    action.kind = AnswerAction::kWriteAnswered;
    // The count is tested first, so an empty answer is never read. The word widens to 0 to 65535;
    // a ctrl_expect outside that range cannot match.
    action.write_matched = word_count >= 1 && static_cast<int>(words[0]) == ctrl_expect;
    return action;
  }
  if (poll_state == POLL_WRITE_REGISTERS) {
    action.kind = AnswerAction::kWriteAnswered;
    action.write_matched =
        word_count >= 2 && words[0] == 16 && static_cast<int>(words[1]) == ctrl_expect;
    return action;
  }

  const PollRead* read = PollReadOfState(poll_state);
  // A short answer is dropped whole: copying part of a block would mix two
  // readings of the unit, and the round resumes with the next RefreshStatus.
  if (read == nullptr || word_count < static_cast<std::size_t>(read->count)) return action;
  // State 14, for example, starts at register 6729 and lands at byte 254 + 2 * 125 = 504.
  std::memcpy(reinterpret_cast<unsigned char*>(&record) + read->record_offset, words,
              static_cast<std::size_t>(read->count) * sizeof(std::uint16_t));

  if (poll_state == POLL_CELLS_TAIL) {
    action.kind = AnswerAction::kEndRound;
    return action;
  }
  action.kind = AnswerAction::kRequestNext;
  action.next_state = poll_state + 1;
  // Not null: the tail state has returned above, so poll_state + 1 is at most 23.
  action.next = PollReadOfState(poll_state + 1);
  return action;
}

}  // namespace tarsel
