// What the code takes for granted about the processor. The plug-in runs on
// 32-bit ARM (armhf) and is built and tested on x86_64 too; every test here
// states what it expects on each of them, and an unknown target fails until
// its expectations are written down.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <json/json.h>

namespace {

TEST(TargetTest, SizeOfAPointer) {
  // Control request 803 hands out the address of the published JSON object
  // by writing the pointer itself into the caller's buffer: 4 bytes on the
  // ARM target, 8 on x86_64.
#if defined(__arm__)
  const std::size_t expected = 4;
#elif defined(__x86_64__)
  const std::size_t expected = 8;
#else
  const std::size_t expected = 0;
  ADD_FAILURE() << "unknown target: state the size of its pointers here";
#endif
  EXPECT_EQ(sizeof(void*), expected);
  EXPECT_EQ(sizeof(Json::Value*), expected);
  EXPECT_EQ(sizeof(std::uintptr_t), expected);
}

TEST(TargetTest, WordsAreLittleEndian) {
  // Register words and the data id are kept in the record in the
  // processor's byte order, so the record's byte image is the same on both
  // targets only because both are little-endian.
#if defined(__arm__) || defined(__x86_64__)
  const std::uint32_t id = 0x11223344;
  const std::uint16_t word = 0xA1B2;
  unsigned char id_bytes[4];
  unsigned char word_bytes[2];
  std::memcpy(id_bytes, &id, sizeof(id));
  std::memcpy(word_bytes, &word, sizeof(word));
  EXPECT_EQ(id_bytes[0], 0x44);
  EXPECT_EQ(id_bytes[3], 0x11);
  EXPECT_EQ(word_bytes[0], 0xB2);
  EXPECT_EQ(word_bytes[1], 0xA1);
#else
  ADD_FAILURE() << "unknown target: state its byte order here";
#endif
}

}  // namespace
