// Cached record images: any bytes and any length, offered to a fresh device
// with the full configuration of a mode, then requests 801 and 803.
//
// Input: byte 0 picks the mode, byte 1 how the image is offered (by its own
// length, as exactly 2801 bytes, with a length of the input's choice, or as
// a string), bytes 2 and 3 the output sizes of 801 and 803, the rest is the
// image.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/fuzz_support.h"

namespace {

std::vector<std::uint8_t> Image(const std::string& bytes, std::size_t size) {
  std::vector<std::uint8_t> image(bytes.begin(), bytes.end());
  image.resize(size, 0);
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarsel_fuzz::SetUpProcess("tarsel_fuzz_cache", true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int b_mode = tarsel_fuzz::ModeOf(input.ConsumeIntegral<std::uint8_t>());
  const std::uint8_t how = input.ConsumeIntegral<std::uint8_t>();
  const std::uint8_t text_size = input.ConsumeIntegral<std::uint8_t>();
  const int address_size = input.ConsumeIntegralInRange<int>(-1, 12);
  int length = 0;
  bool as_string = false;
  switch (how % 4) {
    case 0:
      break;  // its own length
    case 1:
      length = sizeof(tarsel_q5_Data_t);
      break;  // padded or cut to 2801
    case 2:
      length = input.ConsumeIntegral<int>();
      break;
    default:
      as_string = true;
      break;
  }
  const std::string bytes = input.ConsumeRemainingBytesAsString();
  if (how % 4 == 0) length = static_cast<int>(bytes.size());
  // Exactly the bytes the length promises, so that a read past them is
  // caught; never fewer than a record when the length is that of one.
  const std::size_t held = length == static_cast<int>(sizeof(tarsel_q5_Data_t))
                               ? sizeof(tarsel_q5_Data_t)
                               : bytes.size();
  const std::vector<std::uint8_t> image = Image(bytes, held);

  tarsel_fuzz::FreshDevice fresh(b_mode);
  tarsel_q5& device = fresh.device;
  const tarsel_q5_Data_t before = device.data_rec;
  int result;
  if (as_string) {
    result = device.LoadFromCache(std::string(bytes));
    length = static_cast<int>(bytes.size());
  } else {
    result = device.LoadFromCache(image.empty() ? nullptr : image.data(), length);
  }

  const bool whole = length == static_cast<int>(sizeof(tarsel_q5_Data_t)) &&
                     !(as_string ? bytes.empty() : image.empty());
  TARSEL_FUZZ_CHECK(result == (whole ? 1 : 0), "restore result " + std::to_string(result) +
                                                   " for length " + std::to_string(length));
  const std::size_t stamp = offsetof(tarsel_q5_Data_t, update_time);
  if (whole) {
    const unsigned char* source =
        as_string ? reinterpret_cast<const unsigned char*>(bytes.data()) : image.data();
    TARSEL_FUZZ_CHECK(std::memcmp(&device.data_rec, source, stamp) == 0,
                      "the restored record differs from the image");
    TARSEL_FUZZ_CHECK(device.data_ready && !device.last_round_time.is_special(),
                      "a restore did not end a round");
  } else {
    TARSEL_FUZZ_CHECK(std::memcmp(&device.data_rec, &before, sizeof(before)) == 0 &&
                          !device.data_ready && device.last_round_time.is_special(),
                      "a refused image changed the device");
  }
  // A buffer of any small size, then one of the size the text needs, one
  // byte less or one more.
  const int needed = tarsel_fuzz::CheckTextRequest(device, text_size - 8);
  tarsel_fuzz::CheckTextRequest(device, needed + text_size % 3 - 1);
  tarsel_fuzz::CheckAddressRequest(device, address_size);
  return 0;
}
