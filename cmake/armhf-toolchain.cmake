# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors

# Cross-build for the device: ARMv7-A Cortex-A8, hard float, Debian's armhf ABI.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(triple arm-linux-gnueabihf)
find_program(CMAKE_C_COMPILER ${triple}-gcc)
find_program(CMAKE_CXX_COMPILER ${triple}-g++)
if(NOT CMAKE_C_COMPILER OR NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "${triple}-g++ not found: apt-get install g++-arm-linux-gnueabihf")
endif()

set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mtune=cortex-a8 -mfpu=neon -mfloat-abi=hard -mthumb")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")

# The emulator runs the tests only: a plain cross build does not need it, and
# the tests stop the configure with a clear message when it is missing.
find_program(QEMU_ARM NAMES qemu-arm-static qemu-arm)
if(QEMU_ARM)
  # LD_LIBRARY_PATH=/lib (inside the -L prefix): the cross loader must take the
  # cross libc, not a multiarch libc6:armhf of another build that -L falls back to.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM} -L /usr/${triple} -E LD_LIBRARY_PATH=/lib)
endif()

# Target libraries (multiarch armhf packages) only; host programs from the host.
# The cross libc lives under /usr/${triple}; multiarch armhf -dev packages under /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} /)
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
