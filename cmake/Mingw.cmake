# Windows programs and DLLs built with Debian's MinGW-w64 cross compilers: the encoder host, the
# simulator as V9rf.dll, the DLLs of the host tests. The C++ runtime is linked in, so that each
# imports nothing but KERNEL32.dll and msvcrt.dll.
find_program(DOORLOCK_MINGW32_CXX NAMES i686-w64-mingw32-g++-win32 i686-w64-mingw32-g++ REQUIRED)
find_program(DOORLOCK_MINGW64_CXX NAMES x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++
             REQUIRED)
find_program(DOORLOCK_MINGW32_OBJDUMP NAMES i686-w64-mingw32-objdump REQUIRED)
find_program(DOORLOCK_MINGW64_OBJDUMP NAMES x86_64-w64-mingw32-objdump REQUIRED)
set(DOORLOCK_MINGW_FLAGS -std=c++20 -O2 -Wall -Wextra -Wshadow -Werror -static-libgcc
    -static-libstdc++ -I${PROJECT_SOURCE_DIR})

# mingw_build(<output file> <32|64> SOURCES <files> [DEPENDS <files>] [FLAGS <flags>])
function(mingw_build output bits)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;FLAGS" ${ARGN})
  if(bits EQUAL 32)
    set(compiler ${DOORLOCK_MINGW32_CXX})
  else()
    set(compiler ${DOORLOCK_MINGW64_CXX})
  endif()
  add_custom_command(OUTPUT ${output}
    COMMAND ${compiler} ${DOORLOCK_MINGW_FLAGS} ${ARG_FLAGS} ${ARG_SOURCES} -o ${output}
    DEPENDS ${ARG_SOURCES} ${ARG_DEPENDS}
    COMMENT "MinGW-w64 (${bits}-bit): ${output}"
    VERBATIM)
endfunction()
