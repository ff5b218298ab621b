# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers of the -posix thread model (the
# -win32 ones lack std::thread), against the libraries scripts/windows-deps.sh builds:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/WindowsToolchain.cmake \
#         -DDOORLOCK_WINDOWS_DEPS_PREFIX=$(scripts/windows-deps.sh --print-prefix)
# Test programs run under 64-bit Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DOORLOCK_WINDOWS_HOST x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER ${DOORLOCK_WINDOWS_HOST}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${DOORLOCK_WINDOWS_HOST}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${DOORLOCK_WINDOWS_HOST}-windres REQUIRED)

set(DOORLOCK_WINDOWS_DEPS_PREFIX "" CACHE PATH
    "The prefix of the Windows libraries (scripts/windows-deps.sh --print-prefix)")
# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DOORLOCK_WINDOWS_DEPS_PREFIX)
if(NOT DOORLOCK_WINDOWS_DEPS_PREFIX OR NOT IS_DIRECTORY "${DOORLOCK_WINDOWS_DEPS_PREFIX}")
  message(FATAL_ERROR "DOORLOCK_WINDOWS_DEPS_PREFIX must name the folder that "
                      "scripts/windows-deps.sh --print-prefix prints")
endif()

# Libraries and headers only from the prefix (and the compiler's own); programs from the build
# machine.
set(CMAKE_FIND_ROOT_PATH ${DOORLOCK_WINDOWS_DEPS_PREFIX} /usr/${DOORLOCK_WINDOWS_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} ${DOORLOCK_WINDOWS_DEPS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The GCC runtime and the C++ library linked in: a program needs no DLL beside it but the
# system's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

find_program(DOORLOCK_WINE64 NAMES wine64 PATHS /usr/lib/wine REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DOORLOCK_WINE64})
