// A stream buffer that takes every character and keeps none: where the
// tests, benchmarks and fuzz targets send the device's progress lines when
// formatting them into a real stream would cost more than the work measured.
#pragma once

#include <streambuf>

namespace tarsel_support {

class DiscardingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace tarsel_support
