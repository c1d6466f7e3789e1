# Checks the dynamic symbols of the built plug-in (run by ctest with -P).
#   NM  - the nm of the target toolchain
#   LIB - the plug-in library

execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE defined RESULT_VARIABLE rc1)
execute_process(COMMAND ${NM} -DC --defined-only ${LIB} OUTPUT_VARIABLE defined_c RESULT_VARIABLE rc2)
execute_process(COMMAND ${NM} -DC --undefined-only ${LIB} OUTPUT_VARIABLE undefined_c RESULT_VARIABLE rc3)
if(rc1 OR rc2 OR rc3)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()

# Exports with C linkage: every defined name that is not a mangled C++ name,
# less the linker's own section markers.
string(REPLACE "\n" ";" lines "${defined}")
set(c_exports "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "[^ ]+$" name "${line}")
  if(name STREQUAL "" OR name MATCHES "^_Z" OR name MATCHES "^(_init|_fini|__bss_start|_edata|_end)$")
    continue()
  endif()
  list(APPEND c_exports "${name}")
endforeach()
if(NOT c_exports STREQUAL "get_providers")
  message(FATAL_ERROR "exports with C linkage must be exactly get_providers, found: ${c_exports}")
endif()

# Host operations defined out of line in the host: referenced, never defined.
set(host_functions
  "KTRVDevice::SendSP(" "KTRVDevice::SaveDeviceHistory(" "KTRVDevice::CheckThreshold("
  "KTRVDevice::CheckThresholdBool(" "KTRVDevice::CheckAOReport(" "KTRVDevice::DoBatchCheckThreshold("
  "KTRVDevice::DeviceIoControl(" "SPModbus::InitSetting(" "SPModbus::modbus_read_registers("
  "SPModbus::SPModbus()" "SPModbus::~SPModbus()" "get_ttime(")
foreach(fn IN LISTS host_functions)
  string(FIND "${defined_c}" " ${fn}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the plug-in defines the host function ${fn}")
  endif()
endforeach()
foreach(fn "KTRVDevice::SendSP(" "SPModbus::SPModbus()" "get_ttime(")
  string(FIND "${undefined_c}" " ${fn}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the plug-in does not reference the host function ${fn}")
  endif()
endforeach()

# Inline host operations belong to the plug-in.
foreach(fn "SPModbus::on_error()" "KTRVDevice::GetChildVDevice(unsigned int)" "VDeviceInterface::DataId() const")
  string(FIND "${defined_c}" " ${fn}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the plug-in lacks the inline host operation ${fn}")
  endif()
endforeach()
message(STATUS "plug-in symbols ok")
