// Control requests: register writes, the JSON requests passed on to the
// host, the published object as text or by address, and every other code.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <json/reader.h>

#include "device/control_requests.h"
#include "plugin/tarsel_q5.h"
#include "test_support.h"

namespace {

using tarsel_test::CoutCapture;

// `depth` times `open`, a 0, then `depth` times `close`.
std::string Nested(int depth, const std::string& open, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += "0";
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// The size of an address on each target: request 803 hands out all of it.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr int kPointerBytes = 8;
#elif defined(__arm__) || defined(__i386__)
constexpr int kPointerBytes = 4;
#else
constexpr int kPointerBytes = static_cast<int>(sizeof(void*));
#endif
static_assert(kPointerBytes == static_cast<int>(sizeof(void*)), "4 on armhf, 8 on x86_64");

constexpr char kFill = '#';
constexpr int kUntouched = -12345;

// Request input: u16 words in host byte order.
std::vector<std::uint8_t> Words(std::initializer_list<std::uint16_t> words) {
  std::vector<std::uint8_t> bytes(words.size() * 2);
  std::memcpy(bytes.data(), words.begin(), bytes.size());
  return bytes;
}

std::string Line(int code) { return "tarsel_q5::DeviceIoControl " + std::to_string(code); }

// A device whose publication only notes that it ran and whether the lock
// was free, so that the object's content is the test's own.
class CountingDevice : public tarsel_q5 {
 public:
  void GenJsonData() override {
    ++publications;
    if (json_mutex.try_lock()) {
      json_mutex.unlock();
    } else {
      lock_held_during_publication = true;
    }
  }
  int publications = 0;
  bool lock_held_during_publication = false;
};

class ControlRequestTest : public ::testing::Test, protected tarsel_test::HostTest {
 protected:
  // Runs a request on `device` with an output buffer of `out_len` bytes
  // (at least 16 bytes are there, filled with kFill).
  template <class Device>
  int Run(Device& device, int code, const void* in, int in_len, int out_len) {
    out.assign(static_cast<std::size_t>(std::max(out_len, 0)) + 16, kFill);
    written = kUntouched;
    return device.DeviceIoControl(code, in, in_len, out.data(), out_len, written);
  }
  bool OutUntouched() const {
    return std::all_of(out.begin(), out.end(), [](char c) { return c == kFill; });
  }

  std::vector<char> out;
  int written = kUntouched;
};

TEST_F(ControlRequestTest, EveryRequestWritesItsLineFirst) {
  const std::vector<std::uint8_t> write = Words({100, 5});
  const std::string json = "{}";
  struct Case {
    int code;
    const void* in;
    int in_len;
  };
  const Case cases[] = {
      {5, nullptr, 0},          {206, write.data(), 4}, {210, write.data(), 4},
      {310, json.data(), 2},    {320, json.data(), 2},  {801, nullptr, 0},
      {803, nullptr, 0},        {802, nullptr, 0},      {-7, nullptr, 0},
      {206, write.data(), 2},  // refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    tarsel_q5 device;
    CoutCapture capture;
    Run(device, c.code, c.in, c.in_len, 64);
    const auto lines = capture.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], Line(c.code));
  }
}

TEST_F(ControlRequestTest, WriteRegisterSendsTheValueAndAwaitsItsEcho) {
  tarsel_q5 device;
  device.poll_state = 15;  // in the middle of a round, which is abandoned
  device.ctrl_result = CTRL_OK;
  const std::vector<std::uint8_t> in = Words({0x1234, 0xFFFF});
  CoutCapture capture;
  EXPECT_EQ(Run(device, 206, in.data(), 4, 8), 0);

  EXPECT_EQ(device.poll_state, 206);
  EXPECT_EQ(device.ctrl_result, CTRL_PENDING);
  EXPECT_EQ(device.ctrl_expect, 65535);
  EXPECT_EQ(env.Names(), (std::vector<std::string>{"OpenPort", "modbus_write_register"}));
  const auto sent = env.CallsNamed("modbus_write_register");
  EXPECT_EQ(sent[0].Int("address"), 0x1234);
  EXPECT_EQ(sent[0].Int("value"), 65535);
  EXPECT_TRUE(OutUntouched());
  EXPECT_EQ(written, kUntouched);
  EXPECT_EQ(capture.Text(), Line(206) + "\n");
}

TEST_F(ControlRequestTest, WriteRegistersCountsTheWholeWordsAfterTheAddress) {
  struct Case {
    int in_len;
    std::vector<std::uint16_t> values;
  };
  const Case cases[] = {
      {4, {11}},
      {5, {11}},  // the odd last byte is ignored
      {6, {11, 22}},
      {8, {11, 22, 33}},
      {9, {11, 22, 33}},
  };
  const std::vector<std::uint8_t> in = Words({300, 11, 22, 33, 44});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in_len);
    tarsel_q5 device;
    device.poll_state = 12;
    env.Clear();
    CoutCapture capture;
    EXPECT_EQ(Run(device, 210, in.data(), c.in_len, 0), 0);
    EXPECT_EQ(device.poll_state, 210);
    EXPECT_EQ(device.ctrl_result, CTRL_PENDING);
    EXPECT_EQ(device.ctrl_expect, static_cast<int>(c.values.size()));
    EXPECT_EQ(env.Names(), (std::vector<std::string>{"OpenPort", "modbus_write_registers"}));
    const auto sent = env.CallsNamed("modbus_write_registers");
    EXPECT_EQ(sent[0].Int("address"), 300);
    EXPECT_EQ(sent[0].Int("count"), static_cast<long long>(c.values.size()));
    EXPECT_EQ(sent[0].WordList("values"), c.values);
  }
}

TEST_F(ControlRequestTest, WriteInputWithoutAddressAndValueIsRefusedWithNothingChanged) {
  const std::vector<std::uint8_t> in = Words({300, 11, 22});
  struct Case {
    int code;
    const void* in;
    int in_len;
  };
  const Case cases[] = {
      {206, in.data(), 0},  {206, in.data(), 3},  {206, in.data(), -1}, {206, nullptr, 4},
      {206, nullptr, 100},  {210, in.data(), 0},  {210, in.data(), 2},  {210, in.data(), 3},
      {210, in.data(), -6}, {210, nullptr, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " " << c.in_len << " " << c.in);
    tarsel_q5 device;
    device.poll_state = 17;
    device.ctrl_result = CTRL_FAILED;
    device.ctrl_expect = 42;
    env.Clear();
    CoutCapture capture;
    EXPECT_EQ(Run(device, c.code, c.in, c.in_len, 8), -1);
    EXPECT_EQ(device.poll_state, 17);
    EXPECT_EQ(device.ctrl_result, CTRL_FAILED);
    EXPECT_EQ(device.ctrl_expect, 42);
    EXPECT_TRUE(env.Calls().empty());
    EXPECT_TRUE(OutUntouched());
    EXPECT_EQ(written, kUntouched);
    EXPECT_EQ(capture.Text(), Line(c.code) + "\n");
  }
}

TEST_F(ControlRequestTest, JsonRequestsPassOnWhatParsesAndRefuseTheRest) {
  struct Case {
    int code;
    int b_mode;
    std::string text;
    bool passed_on;
  };
  const Case cases[] = {
      {310, 1, "{\"signal_id\":\"a17\"}", true},
      {310, 3, "[1,2,3]", true},
      {310, 1, "// a note\n{\"x\":1}", true},  // comments are accepted
      {310, 1, "{\"signal_id\":", false},
      {310, 1, "", false},  // in_len 0: the empty text does not parse
      {310, 5, "not json", false},
      {320, 1, "{", true},  // mode 1 passes 320 on unparsed
      {320, 1, "", true},
      {320, 1, "{\"signal_id\":\"a17\"}", true},
      {320, 3, "{", false},
      {320, 3, "{\"signal_id\":\"a17\"}", true},
      {320, 2, "", false},
      {320, 5, "{", false},
      {320, 0, "{\"a\":[]}", true},
      // Nested deeper than the device accepts: refused before the reader
      // sees it, like any text that does not parse; at the bound it parses.
      {310, 5, Nested(tarsel::kMaxJsonDepth, "[", "]"), true},
      {310, 5, Nested(tarsel::kMaxJsonDepth + 1, "[", "]"), false},
      {310, 1, Nested(999, "[", "]"), false},
      {320, 3, Nested(tarsel::kMaxJsonDepth + 1, "{\"a\":", "}"), false},
      {320, 1, Nested(tarsel::kMaxJsonDepth + 1, "{\"a\":", "}"), true},
      {310, 1, std::string(1100, '['), false},
      {310, 5, std::string(1100, '['), false},
      {320, 3, std::string(1100, '['), false},
      {320, 1, std::string(1100, '['), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " mode " << c.b_mode << " '" << c.text << "'");
    tarsel_q5 device;
    device.b_mode = c.b_mode;
    device.poll_state = 19;
    device.ctrl_result = CTRL_OK;
    env.Clear();
    env.SetResult("DeviceIoControl", 23);
    CoutCapture capture;
    const int result = Run(device, c.code, c.text.data(), static_cast<int>(c.text.size()), 32);

    EXPECT_EQ(device.poll_state, c.code);
    EXPECT_EQ(device.ctrl_result, CTRL_PENDING);
    EXPECT_EQ(env.Count("OpenPort"), 1u);
    EXPECT_EQ(capture.Text(), Line(c.code) + "\n");
    if (c.passed_on) {
      EXPECT_EQ(result, 23);
      const auto passed = env.CallsNamed("DeviceIoControl");
      ASSERT_EQ(passed.size(), 1u);
      EXPECT_EQ(passed[0].Int("code"), c.code);
      EXPECT_EQ(passed[0].Data("in"), std::vector<std::uint8_t>(c.text.begin(), c.text.end()));
      EXPECT_EQ(passed[0].Int("in_len"), static_cast<long long>(c.text.size()));
      EXPECT_EQ(passed[0].Int("out_len"), 32);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(env.Count("DeviceIoControl"), 0u);
      EXPECT_TRUE(OutUntouched());
      EXPECT_EQ(written, kUntouched);
    }
  }
}

TEST_F(ControlRequestTest, JsonRequestWithNoInputBufferReadsNothing) {
  // A null input counts as the empty text, whatever length comes with it.
  tarsel_q5 device;
  device.b_mode = 3;
  for (int code : {310, 320}) {
    env.Clear();
    CoutCapture capture;
    EXPECT_EQ(Run(device, code, nullptr, 50, 8), -1) << code;
    EXPECT_EQ(device.poll_state, code);
    EXPECT_EQ(env.Count("DeviceIoControl"), 0u);
  }
}

TEST_F(ControlRequestTest, JsonRequestWithNegativeLengthThrowsLengthError) {
  const char one_byte = '{';
  for (int b_mode : {1, 3}) {
    for (int code : {310, 320}) {
      SCOPED_TRACE(testing::Message() << code << " mode " << b_mode);
      tarsel_q5 device;
      device.b_mode = b_mode;
      device.ctrl_result = CTRL_OK;
      env.Clear();
      CoutCapture capture;
      EXPECT_THROW(Run(device, code, &one_byte, -1, 8), std::length_error);
      // What came before the copy of the text stays done.
      EXPECT_EQ(device.poll_state, code);
      EXPECT_EQ(device.ctrl_result, CTRL_PENDING);
      EXPECT_EQ(env.Names(), std::vector<std::string>{"OpenPort"});
      EXPECT_EQ(capture.Text(), Line(code) + "\n");
    }
  }
}

// 801 and 803 work on an object the tests fill themselves: the round time
// of the object equals the last round's, so it counts as current.
class PublishedObjectRequestTest : public ControlRequestTest {
 protected:
  PublishedObjectRequestTest() {
    const boost::posix_time::ptime round(boost::gregorian::date(2024, 3, 5),
                                         boost::posix_time::hours(9));
    device.last_round_time = round;
    device.json_time = round;
    device.data_ready = true;
  }
  CountingDevice device;
};

TEST_F(PublishedObjectRequestTest, TextFitsExactlyOrNotAtAll) {
  device.json_data["b"] = 1;
  device.json_data["a"] = "x";
  device.json_data["c"] = Json::Value();
  device.json_data["d"] = 2.5;
  const std::string text = "{\"a\":\"x\",\"b\":1,\"c\":null,\"d\":2.5}\n";
  const int length = static_cast<int>(text.size());
  CoutCapture capture;

  EXPECT_EQ(Run(device, 801, nullptr, 0, length), 0);
  EXPECT_EQ(written, length);
  EXPECT_EQ(std::string(out.data(), text.size()), text);
  EXPECT_EQ(out[text.size()], kFill);  // no NUL after the newline

  for (int too_small : {length - 1, 1, 0, -1, -length}) {
    SCOPED_TRACE(too_small);
    EXPECT_EQ(Run(device, 801, nullptr, 0, too_small), -1);
    EXPECT_EQ(written, length);
    EXPECT_TRUE(OutUntouched());
  }
  // No buffer at all is too small too.
  written = kUntouched;
  EXPECT_EQ(device.DeviceIoControl(801, nullptr, 0, nullptr, 1000, written), -1);
  EXPECT_EQ(written, length);

  EXPECT_EQ(device.publications, 7);
  EXPECT_FALSE(device.lock_held_during_publication);
  EXPECT_TRUE(env.Calls().empty());
}

TEST_F(PublishedObjectRequestTest, TextOfAnObjectNeverRebuiltIsNull) {
  tarsel_q5 fresh;  // the real publication: nothing has ended a round yet
  CoutCapture capture;
  EXPECT_EQ(Run(fresh, 801, nullptr, 0, 64), 0);
  EXPECT_EQ(written, 5);
  EXPECT_EQ(std::string(out.data(), 6), std::string("null\n") + kFill);
  EXPECT_TRUE(fresh.json_data.isNull());
}

TEST_F(PublishedObjectRequestTest, TextTwiceBetweenRoundsIsTheSame) {
  tarsel_q5 real;
  real.last_round_time = device.last_round_time;
  real.json_time = device.json_time;
  real.json_data["环境温度"] = 25.0;
  real.json_data["6组设备-母线电压"] = 535;
  CoutCapture capture;
  ASSERT_EQ(Run(real, 801, nullptr, 0, 4096), 0);
  const std::string first(out.data(), static_cast<std::size_t>(written));
  // A new round half polled changes the record, not the object.
  real.data_rec.ambient_temperature = 31;
  real.poll_state = 13;
  ASSERT_EQ(Run(real, 801, nullptr, 0, 4096), 0);
  EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(written)), first);
  EXPECT_EQ(first.back(), '\n');
  EXPECT_EQ(first.find('\n'), first.size() - 1);
}

TEST_F(PublishedObjectRequestTest, AddressIsHandedOutWhole) {
  CoutCapture capture;
  // 4 bytes on armhf, 8 on x86_64.
  EXPECT_EQ(Run(device, 803, nullptr, 0, kPointerBytes), 0);
  EXPECT_EQ(written, kPointerBytes);
  Json::Value* address = nullptr;
  std::memcpy(&address, out.data(), sizeof(address));
  EXPECT_EQ(address, &device.json_data);
  EXPECT_EQ(out[kPointerBytes], kFill);

  EXPECT_EQ(Run(device, 803, nullptr, 0, 64), 0);
  std::memcpy(&address, out.data(), sizeof(address));
  EXPECT_EQ(address, &device.json_data);

  // Too small: 3 and -1 on every target; 4 as well where an address has 8
  // bytes, so that it is never cut.
  std::vector<int> too_small = {kPointerBytes - 1, 3, 0, -1};
  if (kPointerBytes == 8) too_small.push_back(4);
  for (int out_len : too_small) {
    SCOPED_TRACE(out_len);
    EXPECT_EQ(Run(device, 803, nullptr, 0, out_len), -1);
    EXPECT_EQ(written, kPointerBytes);
    EXPECT_TRUE(OutUntouched());
  }
  written = kUntouched;
  EXPECT_EQ(device.DeviceIoControl(803, nullptr, 0, nullptr, 64, written), -1);
  EXPECT_EQ(written, kPointerBytes);

  EXPECT_EQ(device.publications, 3 + static_cast<int>(too_small.size()));
  EXPECT_FALSE(device.lock_held_during_publication);
  EXPECT_TRUE(env.Calls().empty());
}

TEST_F(ControlRequestTest, OtherCodesReceiveTheControlResultThenGoToTheHost) {
  const std::vector<std::uint8_t> in = Words({7, 8});
  for (int code : {5, 802, 804, 311, 207, 0, -1, 205, 209, 211, 309, 319, 321, 800, 100000}) {
    for (int out_len : {4, 8, 3, 0, -1}) {
      SCOPED_TRACE(testing::Message() << code << " out_len " << out_len);
      tarsel_q5 device;
      device.poll_state = 14;
      device.ctrl_result = CTRL_FAILED;
      env.Clear();
      env.SetResult("DeviceIoControl", 99);
      // What the buffer holds when the host takes over.
      std::optional<std::vector<char>> seen;
      env.SetHandler([&](const emu::HostCall& call) -> std::optional<long long> {
        if (call.name == "DeviceIoControl") seen = out;
        return std::nullopt;
      });
      CoutCapture capture;
      EXPECT_EQ(Run(device, code, in.data(), 4, out_len), 99);

      ASSERT_TRUE(seen.has_value());
      if (out_len >= 4) {
        int stored = 0;
        std::memcpy(&stored, seen->data(), sizeof(stored));
        EXPECT_EQ(stored, CTRL_FAILED);
        EXPECT_EQ((*seen)[4], kFill);
        EXPECT_EQ(written, 4);
      } else {
        EXPECT_TRUE(std::all_of(seen->begin(), seen->end(), [](char c) { return c == kFill; }));
        EXPECT_EQ(written, 0);
      }
      const auto passed = env.CallsNamed("DeviceIoControl");
      ASSERT_EQ(passed.size(), 1u);
      EXPECT_EQ(passed[0].Int("code"), code);
      EXPECT_EQ(passed[0].Data("in"), in);
      EXPECT_EQ(passed[0].Int("out_len"), out_len);
      EXPECT_EQ(device.poll_state, 14);
      EXPECT_EQ(device.ctrl_result, CTRL_FAILED);
      EXPECT_EQ(env.Names(), std::vector<std::string>{"DeviceIoControl"});
      EXPECT_EQ(capture.Text(), Line(code) + "\n");
    }
  }
}

TEST_F(ControlRequestTest, PendingWriteIsReportedAsMinusOne) {
  tarsel_q5 device;
  const std::vector<std::uint8_t> in = Words({300, 1, 2});
  CoutCapture capture;
  ASSERT_EQ(Run(device, 210, in.data(), 6, 0), 0);
  device.ctrl_result = CTRL_OK;  // as a confirmed earlier write left it...
  ASSERT_EQ(Run(device, 210, in.data(), 6, 0), 0);  // ...until the next one
  EXPECT_EQ(Run(device, 802, nullptr, 0, 4), 0);
  int stored = 0;
  std::memcpy(&stored, out.data(), sizeof(stored));
  EXPECT_EQ(stored, -1);
  EXPECT_EQ(written, 4);
}

TEST_F(ControlRequestTest, UnhandledCodeWithNoOutputBufferWritesNothing) {
  tarsel_q5 device;
  CoutCapture capture;
  int out_written = kUntouched;
  EXPECT_EQ(device.DeviceIoControl(802, nullptr, 0, nullptr, 4, out_written), 0);
  EXPECT_EQ(out_written, 0);
  EXPECT_EQ(env.Count("DeviceIoControl"), 1u);
}

TEST(ControlRequestInputTest, WordsAreReadUnalignedInHostOrder) {
  const std::vector<std::uint8_t> words = Words({0xBEEF, 0x0102, 0xFFFF});
  std::vector<std::uint8_t> shifted(words.size() + 1, 0xAA);
  std::memcpy(shifted.data() + 1, words.data(), words.size());
  EXPECT_EQ(tarsel::InputWord(shifted.data() + 1, 0), 0xBEEF);
  EXPECT_EQ(tarsel::InputWord(shifted.data() + 1, 2), 0xFFFF);

  const auto single = tarsel::DecodeWriteRegister(shifted.data() + 1, 6);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->address, 0xBEEF);
  EXPECT_EQ(single->values, std::vector<std::uint16_t>{0x0102});  // word 2 is not read
  const auto many = tarsel::DecodeWriteRegisters(shifted.data() + 1, 6);
  ASSERT_TRUE(many.has_value());
  EXPECT_EQ(many->values, (std::vector<std::uint16_t>{0x0102, 0xFFFF}));
}

TEST(ControlRequestInputTest, DeepNestingIsRefusedNotThrown) {
  const int max = tarsel::kMaxJsonDepth;
  // Up to the bound the nesting parses as before, in both kinds.
  EXPECT_TRUE(tarsel::ParsesAsJson(Nested(max, "[", "]")));
  EXPECT_TRUE(tarsel::ParsesAsJson(Nested(max, "{\"a\":", "}")));
  EXPECT_TRUE(tarsel::ParsesAsJson(Nested(max / 2, "[{\"a\":", "}]")));
  for (const std::string& text :
       {Nested(max + 1, "[", "]"), Nested(max + 1, "{\"a\":", "}"),
        Nested(max / 2 + 1, "[{\"a\":", "}]"), std::string(1100, '['),
        Nested(1100, "[", "]"), Nested(1100, "{\"a\":", "}"), std::string(100000, '[')}) {
    SCOPED_TRACE(text.substr(0, 12));
    bool parses = true;
    EXPECT_NO_THROW(parses = tarsel::ParsesAsJson(text));
    EXPECT_FALSE(parses);
  }
}

TEST(ControlRequestInputTest, NestingCountsOnlyTheBracketsTheReaderNests) {
  const int max = tarsel::kMaxJsonDepth;
  const std::string deep(static_cast<std::size_t>(max) + 1, '[');
  struct Case {
    std::string text;
    bool within;
  };
  const Case cases[] = {
      {Nested(max, "[", "]"), true},
      {Nested(max + 1, "[", "]"), false},
      // Brackets in strings, escaped quotes and comments of both forms.
      {"[\"" + deep + "\"]", true},
      {"[\"\\\"" + deep + "\"]", true},
      {"[\"\\\\\"" + deep + "]", false},  // an escaped backslash ends no string
      {"/* " + deep + " */ [1]", true},
      {"// " + deep + "\n[1]", true},
      {"// " + deep + "\r[1]", true},
      {"[1, // " + deep + "\n 2]", true},
      {"/* x */" + deep, false},
      // The count ends with the first value, as the reader does.
      {"[] " + deep, true},
      {"{\"a\":[]} " + deep, true},
      {"0 " + deep, true},
      {"\"s\" " + deep, true},
      {"] " + deep, true},
      // Unterminated strings and comments: the reader refuses them itself.
      {"[\"" + deep, true},
      {"/* " + deep, true},
      {" \t\r\n" + deep, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    EXPECT_EQ(tarsel::JsonNestingWithin(c.text, max), c.within);
    if (c.within) {
      // The reader itself agrees where the count stops early: the rest is
      // never read, so nesting there cannot matter.
      Json::Reader reader;
      Json::Value parsed;
      const bool reader_parses = reader.parse(c.text, parsed, true);
      EXPECT_EQ(tarsel::ParsesAsJson(c.text), reader_parses);
    }
  }
}

// The deepest text the device accepts, parsed on a thread with a stack as
// small as gateways give their threads; a text nested as deep as the
// reader's own limit, which overflows such a stack, is refused before it
// is parsed. A fault here kills the test with SIGSEGV.
TEST(ControlRequestInputTest, DeepestAcceptedTextParsesOnASmallStack) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kStack = 512 * 1024;  // instrumented frames are larger
#else
  constexpr std::size_t kStack = 64 * 1024;
#endif
  const std::vector<std::pair<std::string, bool>> texts = {
      {Nested(tarsel::kMaxJsonDepth, "{\"a\":", "}"), true},
      {Nested(tarsel::kMaxJsonDepth, "[", "]"), true},
      {Nested(999, "[", "]"), false},
      {Nested(999, "{\"a\":", "}"), false},
  };
  struct Job {
    const std::vector<std::pair<std::string, bool>>* texts;
    std::vector<bool> results;
  } job{&texts, {}};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kStack), 0);
  pthread_t thread;
  const auto run = [](void* arg) -> void* {
    Job* job = static_cast<Job*>(arg);
    for (const auto& text : *job->texts) job->results.push_back(tarsel::ParsesAsJson(text.first));
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(job.results.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(job.results[i], texts[i].second) << i;
}

TEST(ControlRequestInputTest, RequestTextChecksTheLengthBeforeReading) {
  EXPECT_THROW(tarsel::RequestText(nullptr, -1), std::length_error);
  EXPECT_THROW(tarsel::RequestText("x", INT32_MIN), std::length_error);
  EXPECT_EQ(tarsel::RequestText(nullptr, 9), "");
  EXPECT_EQ(tarsel::RequestText("ab\0c", 4), std::string("ab\0c", 4));
  EXPECT_EQ(tarsel::RequestText("abc", 0), "");
}

}  // namespace
