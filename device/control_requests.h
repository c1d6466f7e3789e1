// Control requests: their codes, the decoding of their input and the rules
// of their output buffers. The device's DeviceIoControl is glue over these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarsel {

// The request codes the driver handles itself; every other code is passed
// on to the host after it has received the last control result.
enum EnumControlCode : int {
  IOC_WRITE_REGISTER = 206,   // in: word 0 address, word 1 value
  IOC_WRITE_REGISTERS = 210,  // in: word 0 start address, words 1 to n values
  IOC_SIGNAL_JSON = 310,      // in: JSON text, checked, then passed on
  IOC_SIGNAL_ID = 320,        // in: JSON text, passed on (checked outside mode 1)
  IOC_GET_JSON = 801,         // out: the published object as compact text
  IOC_GET_JSON_REF = 803,     // out: the address of the published object
};

// A register write decoded from a request's input: the (start) address and
// the values to write, in the order of the registers.
struct RegisterWrite {
  int address = 0;
  std::vector<std::uint16_t> values;
};

// Input word i of a request: input bytes 2i and 2i+1 as one u16 in host
// byte order. The caller makes sure that the bytes exist; `in` need not be
// aligned.
std::uint16_t InputWord(const void* in, int i);

// The write of request 206: word 0 is the address, word 1 the value. Empty
// when `in` is null or holds fewer than 4 bytes; then nothing is read.
std::optional<RegisterWrite> DecodeWriteRegister(const void* in, int in_len);

// The write of request 210: word 0 is the start address, words 1 to n the
// values, n = in_len / 2 - 1 (an odd last byte is ignored). Empty when `in`
// is null or holds fewer than 4 bytes (no value); then nothing is read.
std::optional<RegisterWrite> DecodeWriteRegisters(const void* in, int in_len);

// The text of requests 310 and 320: the `in_len` bytes at `in`. A null `in`
// gives the empty text whatever its length, so nothing is read through it.
// A negative `in_len` throws std::length_error before anything is read.
std::string RequestText(const void* in, int in_len);

// The deepest nesting of arrays and objects that ParsesAsJson accepts. The
// reader's recursion for a text nested this deep takes about 41 KB of stack
// on x86_64 and 25 KB on 32-bit ARM (objects; arrays take less), so the
// parse fits the small stacks that gateway threads often have.
constexpr int kMaxJsonDepth = 64;

// False when the first JSON value in `text` opens more than `max_depth`
// arrays and objects inside one another; true otherwise. Brackets inside
// strings and comments (both forms that Json::Reader takes) count for
// nothing, and the count ends where the first value ends, as the reader's
// does. Text that is not JSON at all may give true: that is the reader's to
// refuse.
bool JsonNestingWithin(const std::string& text, int max_depth);

// True when `text` parses as JSON with Json::Reader, comments collected, and
// nests no deeper than kMaxJsonDepth. Every refusal of the reader gives
// false, also one it throws; only the standard library's exceptions (memory)
// leave.
bool ParsesAsJson(const std::string& text);

// Answer of request 801: `out_written` := the length of `text`; when `out`
// holds at least that many bytes (`out` not null, `out_len` not negative),
// copies the text without a terminating NUL and returns 0, else writes
// nothing and returns -1.
int CopyTextOut(const std::string& text, void* out, int out_len, int& out_written);

// Answer of request 803: `out_written` := sizeof(void*); when `out` holds at
// least that many bytes, stores `address` at its start and returns 0, else
// writes nothing and returns -1. The address is never cut: the size is that
// of a pointer of the build (4 on 32-bit targets, 8 on 64-bit ones).
int StoreAddressOut(const void* address, void* out, int out_len, int& out_written);

// What an unhandled code receives before it is passed on: when `out` holds
// at least 4 bytes, `ctrl_result` as a 4-byte int at its start and
// `out_written` := 4; otherwise nothing is written and `out_written` := 0.
void StoreControlResultOut(int ctrl_result, void* out, int out_len, int& out_written);

}  // namespace tarsel
