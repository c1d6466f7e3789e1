// The polling round: 13 register reads that fill the data record, and the
// answers of the register writes of control requests, as a state machine on
// poll_state. These are the plain rules; the device's RefreshStatus and
// process_payload only carry out what they decide.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/record.h"

namespace tarsel {

// Values of poll_state. States 13 to 22 are the ten full cell blocks:
// block k (1 to 10) is state POLL_CELLS + k - 1. poll_state may also hold
// the code of a control request that awaits no answer (310, 320); the state
// machine ignores every value not listed here.
enum EnumPollState : int {
  POLL_AMBIENT = 11,          // register 60
  POLL_GROUP = 12,            // registers 125 to 248
  POLL_CELLS = 13,            // first of the ten blocks of 125 cell registers
  POLL_CELLS_TAIL = 23,       // registers 7854 to 7873; its answer ends the round
  POLL_WRITE_REGISTER = 206,  // answer of a single-register write
  POLL_WRITE_REGISTERS = 210, // answer of a multiple-register write
};

constexpr int kRoundReads = POLL_CELLS_TAIL - POLL_AMBIENT + 1;  // 13

// One read of a polling round and where its answer lands in the record.
struct PollRead {
  int state;                  // the poll_state that awaits its answer
  int start;                  // first holding register
  int count;                  // registers read, and words copied
  std::size_t record_offset;  // record byte of word 0 of the answer
};

// The read awaited in `state`, or nullptr when `state` is not one of the 13
// read states. The reads of a round are those of states 11, 12, ... 23 in
// this order; RefreshStatus issues the first.
const PollRead* PollReadOfState(int state);

// What the device does with one answer.
struct AnswerAction {
  enum Kind {
    kIgnore,        // change nothing; process_payload returns 1
    kRequestNext,   // store next_state in poll_state, then request `next`; returns 1
    kEndRound,      // run the end of the round; returns 0
    kWriteAnswered, // set the control result from write_matched, then the
                    // host's Reset; returns 0
  };
  Kind kind = kIgnore;
  int next_state = 0;              // kRequestNext
  const PollRead* next = nullptr;  // kRequestNext
  bool write_matched = false;      // kWriteAnswered
};

// Handles the answer `words[0 .. word_count)` in `poll_state`. In a read
// state the awaited words are copied to their place in `record` (nothing
// else of `record` is touched) and the next step is returned. An answer
// with fewer words than its read state awaits is ignored and copies
// nothing; one with more has only the awaited words copied. In a write
// state the answer is compared with `ctrl_expect` (206: word 0 echoes it;
// 210: word 0 is 16 and word 1 echoes it), an answer too short to compare
// counting as a mismatch. Never reads `words` at or past `word_count`.
AnswerAction TakeAnswer(int poll_state, const std::uint16_t* words, std::size_t word_count,
                        int ctrl_expect, tarsel_q5_Data_t& record);

}  // namespace tarsel
