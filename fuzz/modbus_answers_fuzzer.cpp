// Modbus answers: a sequence of answers of any word count and content,
// delivered in whatever state the device is in, interleaved with
// RefreshStatus, register writes (206, 210) and failed exchanges
// (on_error), and ended by one well-formed round. Every answer is checked
// against the rules of the polling round: in a read state an answer with at
// least the awaited words copies exactly those to their place and moves on,
// a shorter one copies nothing and changes nothing; in a write state it
// only sets the control result; in any other state it changes nothing.
//
// Input: byte 0 picks the mode, then one operation after another, each a
// byte naming it and the bytes it takes.
#include <cstdint>
#include <cstring>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "device/poll_round.h"
#include "emu/link.h"
#include "fuzz/fuzz_support.h"

namespace {

using Words = std::vector<std::uint16_t>;

// At most this many rounds end inside one input before the last: each one
// rebuilds the published object, and more add nothing the first did not.
constexpr int kMaxRounds = 3;

Words TakeWords(FuzzedDataProvider& input, std::size_t count) {
  const std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(2 * count);
  Words words(count, 0);
  if (!bytes.empty()) std::memcpy(words.data(), bytes.data(), bytes.size() & ~std::size_t{1});
  return words;
}

bool SameBytes(const void* a, const void* b, std::size_t from, std::size_t to) {
  return std::memcmp(static_cast<const unsigned char*>(a) + from,
                     static_cast<const unsigned char*>(b) + from, to - from) == 0;
}

// Delivers `words` and checks what the answer did. Returns true when it
// ended a round.
bool DeliverAndCheck(tarsel_q5& device, const Words& words) {
  const tarsel_q5_Data_t before = device.data_rec;
  const int state = device.poll_state;
  const int ctrl_result = device.ctrl_result;
  const int ctrl_expect = device.ctrl_expect;
  const bool was_ready = device.data_ready;
  const int result = tarsel_fuzz::DeliverExactly(device, words);
  const auto& after = device.data_rec;
  constexpr std::size_t kStamp = offsetof(tarsel_q5_Data_t, update_time);

  if (state == tarsel::POLL_WRITE_REGISTER || state == tarsel::POLL_WRITE_REGISTERS) {
    const bool matched = state == tarsel::POLL_WRITE_REGISTER
                             ? !words.empty() && words[0] == ctrl_expect
                             : words.size() >= 2 && words[0] == 16 && words[1] == ctrl_expect;
    TARSEL_FUZZ_CHECK(device.ctrl_result == (matched ? CTRL_OK : CTRL_FAILED) && result == 0,
                      "the answer of a write set the wrong control result");
    TARSEL_FUZZ_CHECK(SameBytes(&before, &after, 0, sizeof(before)) && device.poll_state == state,
                      "the answer of a write changed the record or the state");
    return false;
  }
  TARSEL_FUZZ_CHECK(device.ctrl_result == ctrl_result, "a read answer changed the control result");
  const tarsel::PollRead* read = tarsel::PollReadOfState(state);
  if (read == nullptr || words.size() < static_cast<std::size_t>(read->count)) {
    TARSEL_FUZZ_CHECK(SameBytes(&before, &after, 0, sizeof(before)),
                      "an ignored or short answer changed the record");
    TARSEL_FUZZ_CHECK(device.poll_state == state && device.data_ready == was_ready && result == 1,
                      "an ignored or short answer changed the device");
    return false;
  }
  const std::size_t from = read->record_offset;
  const std::size_t to = from + 2 * static_cast<std::size_t>(read->count);
  TARSEL_FUZZ_CHECK(std::memcmp(reinterpret_cast<const unsigned char*>(&after) + from, words.data(),
                                to - from) == 0,
                    "an answer was not copied to its place");
  TARSEL_FUZZ_CHECK(SameBytes(&before, &after, 0, from) && SameBytes(&before, &after, to, kStamp),
                    "an answer touched the record outside its block");
  if (state == tarsel::POLL_CELLS_TAIL) {
    TARSEL_FUZZ_CHECK(device.data_ready && result == 0, "the last answer did not end the round");
    return true;
  }
  TARSEL_FUZZ_CHECK(SameBytes(&before, &after, kStamp, sizeof(before)),
                    "an answer inside a round stamped the record");
  TARSEL_FUZZ_CHECK(device.poll_state == state + 1 && result == 1,
                    "an answer did not move on to the next read");
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarsel_fuzz::SetUpProcess("tarsel_fuzz_modbus", true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  tarsel_fuzz::FreshDevice fresh(tarsel_fuzz::ModeOf(input.ConsumeIntegral<std::uint8_t>()));
  tarsel_q5& device = fresh.device;

  int rounds = 0;
  while (input.remaining_bytes() > 0 && rounds < kMaxRounds) {
    switch (input.ConsumeIntegral<std::uint8_t>() % 8) {
      case 0:
        device.RefreshStatus();
        TARSEL_FUZZ_CHECK(device.poll_state == tarsel::POLL_AMBIENT, "RefreshStatus");
        break;
      case 1: {  // an answer of any size
        const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 300);
        rounds += DeliverAndCheck(device, TakeWords(input, count)) ? 1 : 0;
        break;
      }
      case 2:
      case 3: {  // an answer of the size awaited, give or take a word
        const tarsel::PollRead* read = tarsel::PollReadOfState(device.poll_state);
        const int awaited = read != nullptr ? read->count : 2;
        const int count = awaited + input.ConsumeIntegralInRange<int>(-1, 1);
        rounds +=
            DeliverAndCheck(device, TakeWords(input, static_cast<std::size_t>(count))) ? 1 : 0;
        break;
      }
      case 4: {  // a failed exchange
        const tarsel_q5_Data_t before = device.data_rec;
        const int state = device.poll_state;
        const int ctrl_result = device.ctrl_result;
        TARSEL_FUZZ_CHECK(emu::DeliverError(device) == 0, "on_error");
        TARSEL_FUZZ_CHECK(std::memcmp(&before, &device.data_rec, sizeof(before)) == 0 &&
                              device.poll_state == state && device.ctrl_result == ctrl_result,
                          "a failed exchange changed the device");
        break;
      }
      case 5:
      case 6: {  // a register write, 206 or 210
        const bool many = input.ConsumeBool();
        const std::vector<std::uint8_t> in =
            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(4, 24));
        if (in.size() < 4) break;
        int written = 0;
        const int code = many ? 210 : 206;
        TARSEL_FUZZ_CHECK(device.DeviceIoControl(code, in.data(), static_cast<int>(in.size()),
                                                 nullptr, 0, written) == 0,
                          "a register write was refused");
        TARSEL_FUZZ_CHECK(device.poll_state == code && device.ctrl_result == CTRL_PENDING,
                          "a register write did not take over the polling");
        break;
      }
      default: {  // the echo a write awaits
        Words echo;
        if (device.poll_state == tarsel::POLL_WRITE_REGISTERS) {
          echo = {16, static_cast<std::uint16_t>(device.ctrl_expect)};
        } else {
          echo = {static_cast<std::uint16_t>(device.ctrl_expect)};
        }
        rounds += DeliverAndCheck(device, echo) ? 1 : 0;
        break;
      }
    }
    emu::ClearPending(device);
  }
  tarsel_fuzz::RunRound(device, tarsel_fuzz::SampleRecord());
  return 0;
}
