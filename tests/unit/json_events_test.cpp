// The events log: one JSON line per host call, every argument kept.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "emu/env.h"
#include "emu/json_events.h"
#include "emu/register_bank.h"
#include "host/host.h"

namespace {

// Builds a call by hand, so the JSON form can be checked without a device.
emu::HostCall Call(std::string name, std::vector<std::pair<std::string, emu::Value>> args) {
  emu::HostCall call;
  // A made-up address that just fills the field; the device name in the output comes from the
  // second argument of HostCallJson.
  call.device = reinterpret_cast<const void*>(0x1000);
  call.name = std::move(name);
  call.args = std::move(args);
  return call;
}

Json::Value Parse(const std::string& line) {
  Json::CharReaderBuilder builder;
  // Strict mode refuses a bare NaN, repeated member names and anything after the object, so a line
  // that passes is JSON other readers accept too.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value out;
  std::string errors;
  // A non-fatal check, because a fatal one cannot be used in a function that returns a value.
  // After a failure the caller goes on with whatever was parsed.
  EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &out, &errors))
      << errors << "\n" << line;
  return out;
}

TEST(JsonEventsTest, EveryKindOfArgumentIsWrittenInParameterOrder) {
  const emu::HostCall call =
      Call("CheckThresholdBool", {{"level", 2LL},
                                  {"id", std::string("Q-ARC-6 1#电池-掉线故障")},
                                  {"state", true},
                                  {"value", static_cast<double>(3.3f)},
                                  {"data", emu::Bytes{0x00, 0xAB, 0x7F}},
                                  {"values", emu::Words{16, 65535}},
                                  {"nothing", std::monostate{}}});
  const std::string line = emu::HostCallJson(call, "7");

  // The log holds one call per line, so a line break inside the object would split it.
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Members stay in the order the call has them, texts stay UTF-8.
  EXPECT_EQ(line.rfind("{\"call\":\"CheckThresholdBool\",\"device\":\"7\",\"args\":{\"level\":2,"
                       "\"id\":\"Q-ARC-6 1#电池-掉线故障\",\"state\":true,",
                       0),
            0u)
      << line;
  // The leading zero byte must survive: it counts towards the length and is written as "00".
  EXPECT_NE(line.find("\"data\":{\"length\":3,\"hex\":\"00ab7f\"}"), std::string::npos) << line;
  // 65535 would come out as -1 if the words were treated as signed.
  EXPECT_NE(line.find("\"values\":[16,65535]"), std::string::npos) << line;

  // Order was checked on the text itself, since a parsed Json::Value sorts its members by name.
  const Json::Value json = Parse(line);
  EXPECT_EQ(json["args"]["id"].asString(), "Q-ARC-6 1#电池-掉线故障");
  // A float argument reads back as exactly the double it was widened to.
  EXPECT_EQ(json["args"]["value"].asDouble(), static_cast<double>(3.3f));
  EXPECT_TRUE(json["args"]["nothing"].isNull());
  // A missing member also reads as null, so the count is what proves that "nothing" was written.
  EXPECT_EQ(json["args"].size(), 7u);
}

TEST(JsonEventsTest, ValuesThatJsonCannotHoldAsIsStayReadable) {
  const std::string not_utf8("\xB5\xE7\xB3\xD8", 4);  // GBK, not UTF-8
  // The explicit length of 7 covers the quote, the backslash, the line break and the control byte,
  // all of which JSON has to escape.
  const std::string controls("a\"b\\c\n\x01", 7);
  const emu::HostCall call =
      Call("CheckThreshold", {{"name", not_utf8},
                              {"detail", controls},
                              {"nan", std::numeric_limits<double>::quiet_NaN()},
                              {"inf", -std::numeric_limits<double>::infinity()},
                              {"big", std::numeric_limits<long long>::min()}});
  const Json::Value json = Parse(emu::HostCallJson(call, "d"));
  // Text that is not UTF-8 falls back to the form used for bytes: a length and hex digits.
  EXPECT_EQ(json["args"]["name"]["length"].asInt(), 4);
  EXPECT_EQ(json["args"]["name"]["hex"].asString(), "b5e7b3d8");
  EXPECT_EQ(json["args"]["detail"].asString(), controls);
  // JSON has no numbers for these, so they are written as texts.
  EXPECT_EQ(json["args"]["nan"].asString(), "NaN");
  EXPECT_EQ(json["args"]["inf"].asString(), "-Infinity");
  EXPECT_EQ(json["args"]["big"].asInt64(), std::numeric_limits<long long>::min());
}

TEST(JsonEventsTest, Utf8Validation) {
  EXPECT_TRUE(emu::IsValidUtf8(""));
  // Mixes three-byte characters with a four-byte one.
  EXPECT_TRUE(emu::IsValidUtf8("电池 \xF0\x9F\x94\x8B"));
  EXPECT_FALSE(emu::IsValidUtf8("\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(emu::IsValidUtf8("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(emu::IsValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(emu::IsValidUtf8("\xE7\x94"));          // cut short
  // A continuation byte with no lead byte in front of it.
  EXPECT_FALSE(emu::IsValidUtf8("\x80"));
}

// A device that hands over a record, as the end of a round does.
class HandOverDevice : public SPModbus {
 public:
  int LoadFromCache(const unsigned char*, int) override { return 0; }
  void RoundDone() override {
    // The record is gone when this method returns, so its bytes can be in the log only if they
    // were taken during the call.
    const unsigned char record[3] = {1, 2, 3};
    SendSP(5156, record, 3, false);
    SaveDeviceHistory(record, 3);
  }
  int process_payload(tab_type, unsigned) override { return 1; }
};

TEST(JsonEventsTest, EnvWritesOneLinePerCallAndPassesItOn) {
  std::ostringstream out;
  emu::RecordingEnv next;
  next.SetResult("SendSP", 1);
  emu::JsonEventsEnv events(out, &next);
  emu::ScopedEnv scoped(&events);

  HandOverDevice named;
  HandOverDevice unnamed;
  // Names are kept by the address of the VDeviceInterface part, the one that calls carry, hence
  // the cast.
  events.NameDevice(static_cast<const VDeviceInterface*>(&named), "1234");
  // Gives two lines, and the direct call on the other device gives the third.
  named.RoundDone();
  unnamed.modbus_read_registers(60, 1);

  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "{\"call\":\"SendSP\",\"device\":\"1234\",\"args\":{\"type\":5156,"
            "\"data\":{\"length\":3,\"hex\":\"010203\"},\"length\":3,\"delayed\":false}}");
  EXPECT_EQ(Parse(lines[1])["call"].asString(), "SaveDeviceHistory");
  // A device without a name is logged under a text made from its address.
  EXPECT_EQ(Parse(lines[2])["device"].asString(),
            emu::DeviceAddressName(static_cast<const VDeviceInterface*>(&unnamed)));
  EXPECT_EQ(Parse(lines[2])["args"]["start"].asInt(), 60);
  // The next Env saw every call and chose the results.
  EXPECT_EQ(next.Names(),
            (std::vector<std::string>{"SendSP", "SaveDeviceHistory", "modbus_read_registers"}));
}

}  // namespace
