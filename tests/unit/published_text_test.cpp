// The text of request 801 is kept between requests only while the object
// provably stays as it was: after every event that may change the object,
// the text equals FastWriter's text of the live object.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <json/value.h>
#include <json/writer.h>

#include "device/control_requests.h"
#include "object_disturbance.h"
#include "test_support.h"

namespace {

class PublishedTextTest : public ::testing::Test, protected tarsel_test::HostTest {
 protected:
  std::string Text801() {
    int written = 0;
    EXPECT_EQ(device.DeviceIoControl(tarsel::IOC_GET_JSON, nullptr, 0, out.data(),
                                     static_cast<int>(out.size()), written),
              0);
    return std::string(out.data(), static_cast<std::size_t>(written));
  }
  // FastWriter's text of the object as it is now; call after Text801(),
  // which may rebuild it.
  std::string LiveText() { return Json::FastWriter().write(device.json_data); }
  // 801's text, and the live object's text right after it.
  void ExpectTextOfLiveObject() {
    const std::string text = Text801();
    EXPECT_EQ(text, LiveText());
  }
  Json::Value* Address() {
    int written = 0;
    EXPECT_EQ(device.DeviceIoControl(tarsel::IOC_GET_JSON_REF, nullptr, 0, out.data(),
                                     static_cast<int>(out.size()), written),
              0);
    Json::Value* address = nullptr;
    std::memcpy(&address, out.data(), sizeof(address));
    return address;
  }
  // A round ends one second after the last: the next call rebuilds.
  void NewRound(const tarsel_q5_Data_t& record) {
    device.data_rec = record;
    round += boost::posix_time::seconds(1);
    device.last_round_time = round;
  }

  tarsel_test::CoutCapture capture;
  tarsel_q5 device;
  boost::posix_time::ptime round = boost::posix_time::time_from_string("2024-03-05 09:07:02");
  std::vector<char> out = std::vector<char>(1 << 20);
  std::mt19937 random{7};
};

TEST_F(PublishedTextTest, EveryRebuildGivesTheTextOfTheLiveObject) {
  EXPECT_EQ(Text801(), "null\n");
  for (int i = 0; i < 5; ++i) {
    NewRound(tarsel_test::RandomRecord(random));
    const std::string text = Text801();
    EXPECT_EQ(text, LiveText());
    EXPECT_EQ(Text801(), text);  // kept: the same text again
  }
}

// The lookups of the mode-1 pass add a null member without a rebuild when
// the round ends in the second of the last; either way the text shows it.
TEST_F(PublishedTextTest, ACheckPassThatAddsAMemberGivesANewText) {
  const std::vector<unsigned char> image(sizeof(tarsel_q5_Data_t), 0x11);
  device.LoadFromCache(image.data(), static_cast<int>(image.size()));
  ExpectTextOfLiveObject();
  device.ai_map["未知信号"] = ai_entry("0401000000001", "unknown");
  device.LoadFromCache(image.data(), static_cast<int>(image.size()));
  ASSERT_TRUE(device.json_data.isMember("未知信号"));
  ExpectTextOfLiveObject();
}

TEST_F(PublishedTextTest, ANewSettingGivesANewText) {
  NewRound(tarsel_test::RandomRecord(random));
  Text801();
  device.json_data["外"] = 1;  // a change the device is not told of
  device.InitSetting(Json::Value(Json::objectValue));
  ExpectTextOfLiveObject();
}

// Once the address is out, its holder may change the object at any time,
// also between two requests of one round.
TEST_F(PublishedTextTest, AfterTheAddressIsOutEveryTextIsOfTheLiveObject) {
  NewRound(tarsel_test::RandomRecord(random));
  Text801();
  Json::Value* held = Address();
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    tarsel_test::Disturb(*held, random);
    ExpectTextOfLiveObject();
    if (i % 3 == 2) {
      NewRound(tarsel_test::RandomRecord(random));
      ExpectTextOfLiveObject();
    }
  }
}

}  // namespace
