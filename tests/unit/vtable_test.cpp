// The host calls a device through its virtual table, so every operation must
// sit in its slot. The slot of a virtual operation is read from the
// representation of a pointer to it, which the C++ ABI of each target fixes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugin/tarsel_q5.h"

namespace {

template <class F>
long VirtualSlot(F f) {
  struct Rep {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } rep;
  static_assert(sizeof(F) == sizeof(Rep), "a member function pointer is two words");
  std::memcpy(&rep, &f, sizeof(rep));
#if defined(__arm__)
  // 32-bit ARM C++ ABI: ptr is the byte offset into the table and the low
  // bit of adj marks a virtual function; entries are 4 bytes.
  if ((rep.adj & 1) == 0) return -1;
  return static_cast<long>(rep.ptr / sizeof(void*));
#else
  // Itanium C++ ABI (x86_64): ptr is 1 + the byte offset into the table;
  // entries are 8 bytes.
  if ((rep.ptr & 1) == 0) return -1;
  return static_cast<long>((rep.ptr - 1) / sizeof(void*));
#endif
}

TEST(VirtualTableTest, EveryOperationSitsInItsSlot) {
  using LoadString = int (VDeviceInterface::*)(const std::string&);
  using LoadRaw = int (VDeviceInterface::*)(const unsigned char*, int);
  struct Slot {
    const char* name;
    long actual;
    long expected;
  };
  const Slot slots[] = {
      {"Get_Value", VirtualSlot(&tarsel_q5::Get_Value), 0},
      {"LoadFromCache(string)", VirtualSlot(static_cast<LoadString>(&VDeviceInterface::LoadFromCache)), 1},
      {"LoadFromCache(raw)", VirtualSlot(static_cast<LoadRaw>(&VDeviceInterface::LoadFromCache)), 2},
      {"DataId", VirtualSlot(&tarsel_q5::DataId), 3},
      {"DeviceType", VirtualSlot(&tarsel_q5::DeviceType), 4},
      {"DeviceIoControl", VirtualSlot(&tarsel_q5::DeviceIoControl), 5},
      {"RoundDone", VirtualSlot(&tarsel_q5::RoundDone), 6},
      {"UseControllerDb", VirtualSlot(&tarsel_q5::UseControllerDb), 7},
      // Slots 8 and 9 hold the destructor and the deleting destructor.
      {"Reset", VirtualSlot(&tarsel_q5::Reset), 10},
      {"InitV", VirtualSlot(&tarsel_q5::InitV), 11},
      {"Init", VirtualSlot(&tarsel_q5::Init), 12},
      {"InitSetting", VirtualSlot(&tarsel_q5::InitSetting), 13},
      {"IsSupportDevice", VirtualSlot(&tarsel_q5::IsSupportDevice), 14},
      {"GetChildVDevice", VirtualSlot(&tarsel_q5::GetChildVDevice), 15},
      {"GetAllChildVDevices", VirtualSlot(&tarsel_q5::GetAllChildVDevices), 16},
      {"SendSP", VirtualSlot(&tarsel_q5::SendSP), 17},
      {"SendDelayData", VirtualSlot(&tarsel_q5::SendDelayData), 18},
      {"SendDoData", VirtualSlot(&tarsel_q5::SendDoData), 19},
      {"ReadDi", VirtualSlot(&tarsel_q5::ReadDi), 20},
      {"ReadAi", VirtualSlot(&tarsel_q5::ReadAi), 21},
      {"Get_SP_Value", VirtualSlot(&tarsel_q5::Get_SP_Value), 22},
      {"RefreshStatus", VirtualSlot(&tarsel_q5::RefreshStatus), 23},
      {"process", VirtualSlot(&tarsel_q5::process), 24},
      {"IsProcessing", VirtualSlot(&tarsel_q5::IsProcessing), 25},
      {"IsStalled", VirtualSlot(&tarsel_q5::IsStalled), 26},
      {"SendData", VirtualSlot(&tarsel_q5::SendData), 27},
      {"SendParityData", VirtualSlot(&tarsel_q5::SendParityData), 28},
      {"OpenPort", VirtualSlot(&tarsel_q5::OpenPort), 29},
      {"ClosePort", VirtualSlot(&tarsel_q5::ClosePort), 30},
      {"process_payload", VirtualSlot(&tarsel_q5::process_payload), 31},
      {"on_error", VirtualSlot(&tarsel_q5::on_error), 32},
      {"RunCheckThreshold", VirtualSlot(&tarsel_q5::RunCheckThreshold), 33},
      {"GenJsonData", VirtualSlot(&tarsel_q5::GenJsonData), 34},
  };
  for (const Slot& slot : slots) EXPECT_EQ(slot.actual, slot.expected) << slot.name;
}

}  // namespace
