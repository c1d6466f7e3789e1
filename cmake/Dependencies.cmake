# Finds the Debian packages the build needs and names each as one target.

find_package(PkgConfig QUIET)

# jsoncpp
find_path(TARSEL_JSONCPP_INCLUDE json/json.h PATH_SUFFIXES jsoncpp REQUIRED)
find_library(TARSEL_JSONCPP_LIB NAMES jsoncpp REQUIRED)
add_library(tarsel::jsoncpp INTERFACE IMPORTED)
target_include_directories(tarsel::jsoncpp INTERFACE ${TARSEL_JSONCPP_INCLUDE})
target_link_libraries(tarsel::jsoncpp INTERFACE ${TARSEL_JSONCPP_LIB})

# yaml-cpp. Debian's -dev package cannot be installed for two architectures
# at once, so a cross build may find only the runtime library: its headers
# are the same for every architecture.
find_path(TARSEL_YAMLCPP_INCLUDE yaml-cpp/yaml.h REQUIRED)
find_library(TARSEL_YAMLCPP_LIB NAMES yaml-cpp libyaml-cpp.so.0.7 REQUIRED)
add_library(tarsel::yamlcpp INTERFACE IMPORTED)
target_include_directories(tarsel::yamlcpp INTERFACE ${TARSEL_YAMLCPP_INCLUDE})
target_link_libraries(tarsel::yamlcpp INTERFACE ${TARSEL_YAMLCPP_LIB})

# Boost: property_tree, lexical_cast and posix_time are used header-only.
find_path(TARSEL_BOOST_INCLUDE boost/date_time/posix_time/posix_time.hpp REQUIRED)
add_library(tarsel::boost INTERFACE IMPORTED)
target_include_directories(tarsel::boost INTERFACE ${TARSEL_BOOST_INCLUDE})

# libmodbus, for the serial transport of the emulated host and the
# simulated unit.
find_path(TARSEL_MODBUS_INCLUDE modbus.h PATH_SUFFIXES modbus REQUIRED)
find_library(TARSEL_MODBUS_LIB NAMES modbus libmodbus.so.5 REQUIRED)
add_library(tarsel::modbus INTERFACE IMPORTED)
target_include_directories(tarsel::modbus INTERFACE ${TARSEL_MODBUS_INCLUDE})
target_link_libraries(tarsel::modbus INTERFACE ${TARSEL_MODBUS_LIB})

if(TARSEL_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
