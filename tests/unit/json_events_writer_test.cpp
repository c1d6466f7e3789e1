// The events line writer against the jsoncpp writer it replaces: the same
// bytes for the same call, on random calls with every kind of value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "emu/env.h"
#include "emu/json_events.h"
#include "tests/support/json_events_reference.h"

namespace {

using emu::Value;

// Compares emu::HostCallJson with emu::JsoncppHostCallJson byte for byte on the same
// emu::HostCall. The generators turn draws from a seeded std::mt19937_64 into texts, doubles and
// values; RandomValue chooses among them, and the first test builds names, keys and arguments from
// the results. They take the engine by reference, so adding, dropping or reordering one draw
// changes the cases that follow it in a run. The later tests narrow the input to doubles, to one
// odd sequence moved through a run of plain text, and to a line that already holds text.
double FromBits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof(d));
  return d;
}

// Texts that are valid UTF-8: code points of every length, with quotes,
// backslashes, control characters (NUL and DEL too) mixed in.
std::string RandomUtf8(std::mt19937_64& rng) {
  // Holds both sides of each step in encoded length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF and
  // 0x10000, and 0x10FFFF as the last code point.
  static const std::uint32_t kPicks[] = {0x00, 0x01, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1F,
                                         0x22, 0x2F, 0x5C, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF,
                                         0x10000, 0x10FFFF, 0x7535, 0x6C60};
  std::string out;
  const int n = static_cast<int>(rng() % 12);
  for (int i = 0; i < n; ++i) {
    std::uint32_t cp;
    switch (rng() % 4) {
      case 0: cp = kPicks[rng() % (sizeof(kPicks) / sizeof(kPicks[0]))]; break;
      case 1: cp = static_cast<std::uint32_t>(rng() % 0x80); break;
      // This range ends at 0xD7FF and the next one starts at 0xE000. The gap is the surrogates,
      // which UTF-8 does not allow, so drawing one would break the promise of valid text.
      case 2: cp = static_cast<std::uint32_t>(0x80 + rng() % (0xD800 - 0x80)); break;
      default: cp = static_cast<std::uint32_t>(0xE000 + rng() % (0x110000 - 0xE000)); break;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // For example 0x7535 gives E7 from its top four bits, 94 from the middle six and B5 from the
      // low six.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Long runs of plain ASCII, with now and then a byte to escape, a Chinese
// character or a stray byte that breaks UTF-8, at any place in a run.
std::string RandomMostlyAscii(std::mt19937_64& rng) {
  // A list of single chars, not a string literal, so no closing NUL is counted and sizeof is the
  // number of entries.
  static const char kEscaped[] = {'"', '\\', '\n', '\t', '\0', '\x1f', '\x7f'};
  std::string out;
  const int n = static_cast<int>(rng() % 40);
  for (int i = 0; i < n; ++i) {
    const unsigned pick = static_cast<unsigned>(rng() % 100);
    if (pick < 88) {
      // Gives 0x20 to 0x7E, so a quote or a backslash can turn up here too.
      out.push_back(static_cast<char>(0x20 + rng() % 0x5F));
    } else if (pick < 94) {
      out.push_back(kEscaped[rng() % sizeof(kEscaped)]);
    } else if (pick < 98) {
      out += "电";
    } else {
      out.push_back(static_cast<char>(0x80 + rng() % 0x80));
    }
  }
  return out;
}

// Any bytes: mostly not UTF-8.
std::string RandomBytes(std::mt19937_64& rng) {
  std::string out(rng() % 10, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

double RandomDouble(std::mt19937_64& rng) {
  // The modulus below is taken from the array's size, so picks can be added without touching the
  // switch.
  static const double kPicks[] = {0.0,
                                  -0.0,
                                  1.0,
                                  -1.0,
                                  0.1,
                                  100.0,
                                  1e16,
                                  1e17,
                                  1e21,
                                  1e-5,
                                  123456789012345680.0,
                                  static_cast<double>(3.3f),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::lowest(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
  switch (rng() % 5) {
    case 0: return kPicks[rng() % (sizeof(kPicks) / sizeof(kPicks[0]))];
    case 1: return FromBits(rng());  // every exponent: denormals, NaNs, huge
    // The mask keeps the sign and the 52 fraction bits and clears the exponent; a fraction of zero
    // gives 0.0 or -0.0.
    case 2: return FromBits(rng() & 0x800FFFFFFFFFFFFFull);  // denormals
    // A float widened to double keeps the float's rounding: 3300 / 1000.0f becomes about
    // 3.29999995, not 3.3, and so needs many digits.
    case 3: return static_cast<double>(static_cast<float>(static_cast<std::int32_t>(rng())) / 1000.0f);
    // The random shift spreads whole numbers over all magnitudes; with no shift the top bit can
    // make the result negative.
    default: return static_cast<double>(static_cast<std::int64_t>(rng() >> (rng() % 64)));
  }
}

// Doubles have two of the ten cases, so they come up twice as often as any other single case.
Value RandomValue(std::mt19937_64& rng) {
  switch (rng() % 10) {
    case 0: return std::monostate{};
    case 1: return (rng() & 1) != 0;
    case 2: {
      static const long long kEdges[] = {0, -1, std::numeric_limits<long long>::min(),
                                         std::numeric_limits<long long>::max()};
      // The 4 must match the length of kEdges. The shift of the signed value gives short and long
      // numbers of both signs.
      return (rng() & 1) != 0 ? kEdges[rng() % 4] : static_cast<long long>(rng()) >> (rng() % 64);
    }
    case 3: return RandomDouble(rng);
    case 4: return RandomUtf8(rng);
    case 5: return RandomBytes(rng);
    case 6: {
      // About one array in eight has 2801 bytes; the others have 0 to 5, so the empty array is met
      // as well.
      emu::Bytes bytes((rng() & 7) == 0 ? 2801 : rng() % 6);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      return bytes;
    }
    case 7: {
      emu::Words words(rng() % 5);
      for (auto& w : words) w = static_cast<std::uint16_t>(rng());
      return words;
    }
    case 8: return RandomMostlyAscii(rng);
    default: return RandomDouble(rng);
  }
}

TEST(JsonEventsWriterTest, RandomCallsGiveTheLinesOfTheJsoncppWriter) {
  // The fixed seed and plain modulus draws, with no standard distribution, repeat the same calls
  // on each run, so the call number in a failure message is enough to find the case again.
  std::mt19937_64 rng(20240305);
  static const char* const kNames[] = {"SendSP", "CheckThresholdBool", "", "a\"b", "x\\y\n\x01", "电池"};
  for (int i = 0; i < 20000; ++i) {
    emu::HostCall call;
    call.device = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(rng()));
    // The 6 must match the length of kNames, which includes an empty name and names that need
    // escapes.
    call.name = (rng() & 3) == 0 ? RandomMostlyAscii(rng) : kNames[rng() % 6];
    const int args = static_cast<int>(rng() % 8);
    for (int a = 0; a < args; ++a) {
      // Random keys may be empty, repeat within a call or, from RandomMostlyAscii, not be UTF-8,
      // so the two writers must agree on those as well.
      std::string key = (rng() & 3) == 0 ? RandomUtf8(rng)
                        : (rng() & 3) == 0 ? RandomMostlyAscii(rng)
                                           : "arg" + std::to_string(a);
      call.args.emplace_back(std::move(key), RandomValue(rng));
    }
    const std::string device = (rng() & 1) != 0 ? std::to_string(rng() % 100000)
                                                : emu::DeviceAddressName(call.device);
    ASSERT_EQ(emu::HostCallJson(call, device), emu::JsoncppHostCallJson(call, device)) << "call " << i;
  }
}

// Doubles alone, many more of them: the text of 17 significant digits, as
// printf's %.17g gives it, in every range.
TEST(JsonEventsWriterTest, RandomDoublesAreWrittenAsJsoncppWritesThem) {
  std::mt19937_64 rng(7);
  // One call serves the whole loop and just its argument's value changes. Each value assigned is a
  // double, which the std::get in the failure message relies on.
  emu::HostCall call;
  call.name = "CheckThreshold";
  call.args.emplace_back("value", 0.0);
  for (int i = 0; i < 50000; ++i) {
    call.args[0].second = RandomDouble(rng);
    ASSERT_EQ(emu::HostCallJson(call, "1"), emu::JsoncppHostCallJson(call, "1"))
        << std::hexfloat << std::get<double>(call.args[0].second);
  }
}

// The writer reads plain text eight bytes at a time: a byte that matters is
// found at every place in a run.
TEST(JsonEventsWriterTest, EveryPlaceInALongTextIsLookedAt) {
  struct Case {
    std::string inserted;
    bool valid;
  };
  // The invalid entries are an overlong form, a lone continuation byte, an encoded surrogate and a
  // byte UTF-8 never uses. The NUL is built by length because a "\0" literal would convert to an
  // empty string.
  const std::vector<Case> cases = {{"电", true},       {"\xF0\x9F\x94\x8B", true}, {"\xC0\xAF", false},
                                   {"\x80", false},    {"\xED\xA0\x80", false},     {"\xFF", false},
                                   {"\"", true},       {"\\", true},                 {"\n", true},
                                   {std::string(1, '\0'), true}, {"\x1f", true},    {"\x7f", true}};
  for (const Case& c : cases) {
    // The 25 places run from before the first letter to after the last. At 7 a longer sequence
    // starts in the first group of eight bytes and ends in the second.
    for (std::size_t at = 0; at <= 24; ++at) {
      std::string text(24, 'a');
      text.insert(at, c.inserted);
      EXPECT_EQ(emu::IsValidUtf8(text), c.valid) << at << " " << text;
      emu::HostCall call;
      call.name = text;
      call.args.emplace_back(text, text);
      ASSERT_EQ(emu::HostCallJson(call, text), emu::JsoncppHostCallJson(call, text)) << at;
    }
    // Cut short at the end of a long run.
    std::string cut = std::string(16, 'a') + c.inserted;
    // One-byte entries are left out, since cutting them leaves sixteen letters, which are valid.
    // F0 9F 94 8B becomes F0 9F 94, a sequence whose last byte is missing.
    if (c.inserted.size() > 1) {
      cut.pop_back();
      EXPECT_FALSE(emu::IsValidUtf8(cut)) << cut;
    }
  }
}

// The text already in the line must stay in front. The expected text also fixes that no arguments
// give an empty object and that no newline is added at the end.
TEST(JsonEventsWriterTest, AppendingAddsToWhatTheLineHolds) {
  emu::HostCall call;
  call.name = "Reset";
  std::string line = "kept\n";
  emu::AppendHostCallJson(call, "9", &line);
  EXPECT_EQ(line, "kept\n{\"call\":\"Reset\",\"device\":\"9\",\"args\":{}}");
}

}  // namespace
