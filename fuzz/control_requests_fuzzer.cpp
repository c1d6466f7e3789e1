// Control requests: any code, input and length that the caller's contract
// allows (the input holds as many bytes as its length says; a negative
// length too), any output size, on a fresh device of any mode with or
// without a round behind it, each request checked against the result it
// must give. Answers to the register writes are interleaved, so that later
// requests hand out every control result.
//
// Input: byte 0 picks the mode, byte 1 whether a round runs first, then one
// request after another.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <json/reader.h>
#include <json/value.h>

#include "device/control_requests.h"
#include "device/poll_round.h"
#include "emu/link.h"
#include "fuzz/fuzz_support.h"

namespace {

// The codes the driver handles, and unhandled ones on either side of them.
constexpr int kCodes[] = {206, 210, 310, 320, 801, 803, 0,   5,   205, 207, 209,
                          211, 309, 311, 319, 321, 800, 802, 804, -1,  -206};

constexpr int kUntouched = -7;

int TakeCode(FuzzedDataProvider& input) {
  const std::uint8_t pick = input.ConsumeIntegral<std::uint8_t>();
  constexpr std::size_t kCount = sizeof(kCodes) / sizeof(kCodes[0]);
  if (pick < 240) return kCodes[pick % kCount];
  return input.ConsumeIntegral<int>();
}

// `text_length` is what the last request 801 said its text needs.
int TakeOutSize(FuzzedDataProvider& input, int text_length) {
  const std::uint8_t pick = input.ConsumeIntegral<std::uint8_t>();
  if (pick < 16) return -static_cast<int>(pick);
  if (pick < 200) return pick - 16;   // 0 to 183
  return text_length + pick % 3 - 1;  // the published text just fits, or not
}

// How deep `value` nests arrays and objects (a scalar: 0).
int Depth(const Json::Value& value) {
  int deepest = 0;
  if (value.isArray() || value.isObject()) {
    for (const Json::Value& member : value) deepest = std::max(deepest, Depth(member));
    return deepest + 1;
  }
  return 0;
}

// The plain reader's verdict on `text` (a throw is a refusal), and the
// depth of what it read, on this thread's large stack.
bool ParsesWithin(const std::string& text, int max_depth) {
  Json::Reader reader;
  Json::Value value;
  try {
    if (!reader.parse(text, value, true)) return false;
  } catch (const Json::Exception&) {
    return false;
  }
  return Depth(value) <= max_depth;
}

// One request with input `in` (exactly in_len bytes when in_len > 0) in a
// buffer of `out_len` bytes, checked.
void RunRequest(tarsel_q5& device, int code, const std::vector<std::uint8_t>& in, int in_len,
                int out_len, int& text_length) {
  if (code == 801) {
    text_length = tarsel_fuzz::CheckTextRequest(device, out_len);
    return;
  }
  if (code == 803) {
    tarsel_fuzz::CheckAddressRequest(device, out_len);
    return;
  }
  const void* in_data = in.empty() ? nullptr : in.data();
  tarsel_fuzz::OutBuffer out(out_len);
  const int state = device.poll_state;
  const int ctrl_result = device.ctrl_result;
  const int ctrl_expect = device.ctrl_expect;
  int written = kUntouched;
  int result = 0;
  try {
    result = device.DeviceIoControl(code, in_data, in_len, out.data(), out_len, written);
  } catch (const std::length_error&) {
    TARSEL_FUZZ_CHECK((code == 310 || code == 320) && in_len < 0,
                      "length error from request " + std::to_string(code));
    TARSEL_FUZZ_CHECK(device.poll_state == code && device.ctrl_result == CTRL_PENDING,
                      "a JSON request with a negative length did not take over the polling");
    return;
  }
  const std::string what = "request " + std::to_string(code) + " in_len " + std::to_string(in_len) +
                           " out_len " + std::to_string(out_len);
  const auto word = [&in](int i) {
    std::uint16_t w;
    std::memcpy(&w, in.data() + 2 * i, sizeof(w));
    return static_cast<int>(w);
  };
  switch (code) {
    case 206:
    case 210:
      if (in_data == nullptr || in_len < 4) {
        TARSEL_FUZZ_CHECK(result == -1 && device.poll_state == state &&
                              device.ctrl_result == ctrl_result &&
                              device.ctrl_expect == ctrl_expect,
                          "a short write changed the device: " + what);
      } else {
        TARSEL_FUZZ_CHECK(
            result == 0 && device.poll_state == code && device.ctrl_result == CTRL_PENDING,
            "a write did not start: " + what);
        TARSEL_FUZZ_CHECK(device.ctrl_expect == (code == 206 ? word(1) : in_len / 2 - 1),
                          "a write awaits the wrong echo: " + what);
      }
      TARSEL_FUZZ_CHECK(written == kUntouched && out.UntouchedFrom(0),
                        "a write wrote out: " + what);
      break;
    case 310:
    case 320:
      TARSEL_FUZZ_CHECK(device.poll_state == code && device.ctrl_result == CTRL_PENDING,
                        "a JSON request did not take over the polling: " + what);
      if (code == 320 && device.b_mode == 1) {
        TARSEL_FUZZ_CHECK(result == 0, "320 in mode 1 was not passed on: " + what);
      } else {
        // Passed on exactly when the reader parses the text and the value
        // nests no deeper than the bound.
        const std::string text = tarsel::RequestText(in_data, in_len);
        TARSEL_FUZZ_CHECK(result == (ParsesWithin(text, tarsel::kMaxJsonDepth) ? 0 : -1),
                          "a JSON request gave " + std::to_string(result) + ": " + what);
      }
      TARSEL_FUZZ_CHECK(written == kUntouched && out.UntouchedFrom(0),
                        "a JSON request wrote out: " + what);
      break;
    default:
      TARSEL_FUZZ_CHECK(
          result == 0 && device.poll_state == state && device.ctrl_result == ctrl_result,
          "an unhandled code changed the device: " + what);
      if (out_len >= 4) {
        int stored;
        std::memcpy(&stored, out.data(), sizeof(stored));
        TARSEL_FUZZ_CHECK(written == 4 && stored == ctrl_result && out.UntouchedFrom(4),
                          "an unhandled code did not receive the control result: " + what);
      } else {
        TARSEL_FUZZ_CHECK(written == 0 && out.UntouchedFrom(0),
                          "an unhandled code wrote into a buffer too small: " + what);
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarsel_fuzz::SetUpProcess("tarsel_fuzz_control", true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  tarsel_fuzz::FreshDevice fresh(tarsel_fuzz::ModeOf(input.ConsumeIntegral<std::uint8_t>()));
  tarsel_q5& device = fresh.device;
  if (input.ConsumeBool()) tarsel_fuzz::RunRound(device, tarsel_fuzz::SampleRecord());

  int text_length = 1 << 19;  // until an 801 tells
  for (int n = 0; n < 16 && input.remaining_bytes() > 0; ++n) {
    const int code = TakeCode(input);
    if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
      // The answer the device awaits: an echo of the pending write, or
      // anything.
      std::vector<std::uint16_t> answer;
      if (input.ConsumeBool()) {
        const bool many = device.poll_state == tarsel::POLL_WRITE_REGISTERS;
        answer = {static_cast<std::uint16_t>(many ? 16 : device.ctrl_expect),
                  static_cast<std::uint16_t>(device.ctrl_expect)};
      } else {
        const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 3);
        answer.assign(count, input.ConsumeIntegral<std::uint16_t>());
      }
      tarsel_fuzz::DeliverExactly(device, answer);
      emu::ClearPending(device);
    }
    std::vector<std::uint8_t> in;
    if (code == 310 || code == 320) {
      const std::string text = input.ConsumeRandomLengthString(4096);
      in.assign(text.begin(), text.end());
    } else {
      in = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 40));
    }
    // The length is that of the input, or negative.
    const int in_len = input.ConsumeIntegralInRange<int>(0, 15) == 0
                           ? -input.ConsumeIntegralInRange<int>(1, 1 << 30)
                           : static_cast<int>(in.size());
    const int out_len = TakeOutSize(input, text_length);
    RunRequest(device, code, in, in_len, out_len, text_length);
    emu::ClearPending(device);
  }
  return 0;
}
