# Cross-builds brimul for 64-bit ARM Linux (arm64) with Debian's cross
# compiler (g++-aarch64-linux-gnu) and the multiarch libraries of arm64
# (libncurses-dev:arm64); its programs, the tests among them, run under
# qemu-user (bookworm: qemu-user-static; trixie: qemu-user).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_STRIP aarch64-linux-gnu-strip)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Only the tests need it; a package is built without.
find_program(BRIMUL_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(BRIMUL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BRIMUL_QEMU_AARCH64})
endif()
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
