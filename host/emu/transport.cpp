/*
 * Names a request by its kind, address and count, leaving out the values written.
 */
#include "transport.h"

namespace emu {

std::string Describe(const ModbusRequest& request) {
  // A kind that matches neither test is named "write many ".
  const char* kind = request.kind == ModbusRequest::Kind::kReadHolding ? "read "
                     : request.kind == ModbusRequest::Kind::kWriteOne  ? "write "
                                                                       : "write many ";
  return kind + std::to_string(request.address) + "+" + std::to_string(request.count);
}

}  // namespace emu
