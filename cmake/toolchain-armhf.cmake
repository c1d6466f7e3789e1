# Cross build for 32-bit ARM Linux (armhf), the plug-in's target, on a Debian
# build machine:
#   - the compiler comes from crossbuild-essential-armhf;
#   - the libraries are Debian's :armhf packages installed through multiarch
#     (scripts/setup-armhf.sh), so they live in /usr/lib/arm-linux-gnueabihf
#     and share the architecture-independent headers in /usr/include;
#   - test executables run under qemu-user, on the target's own armhf loader,
#     C library and runtime libraries (the :armhf packages), as a gateway
#     has them.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(TARSEL_ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${TARSEL_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARSEL_ARMHF_TRIPLE}-g++)

# Multiarch library directory: find_library and find_package look in
# <prefix>/lib/arm-linux-gnueabihf, never in the build machine's
# /usr/lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${TARSEL_ARMHF_TRIPLE})

# Search roots: the cross toolchain's own tree and the machine's root, where
# multiarch puts the :armhf libraries beside the native ones. Libraries,
# headers and package configurations are looked up only under these roots
# (with the multiarch directory above, that keeps native libraries out);
# programs such as nm come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TARSEL_ARMHF_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config, if a dependency is looked up through it, reads the armhf .pc
# files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TARSEL_ARMHF_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

# ctest and gtest_discover_tests run every armhf executable through qemu,
# and the tests hand the same command to the programs they start (an ARM
# program cannot start another one directly: the build machine has no
# binfmt handler for ARM). -L / makes qemu take the armhf dynamic loader
# (/lib/ld-linux-armhf.so.3) and with it the C library and every other
# library from the machine's own multiarch directories, where the :armhf
# packages install them. The cross toolchain's copy of the C library in
# /usr/arm-linux-gnueabihf (libc6-armhf-cross) is for linking only:
# loaded by qemu, it crashes in pthread_create.
find_program(TARSEL_QEMU_ARM NAMES qemu-arm qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARSEL_QEMU_ARM} -L /)
