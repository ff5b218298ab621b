# Warnings, the language level and the optional sanitizers, applied to our own targets only
# through one interface target.
add_library(doorlock_options INTERFACE)
target_compile_features(doorlock_options INTERFACE cxx_std_20)
target_compile_options(doorlock_options INTERFACE -Wall -Wextra -Wshadow -Werror)
# A binary records only the libraries it calls: the tools and the simulator do not need the service
# manager's library that platform/ brings along for the program.
target_link_options(doorlock_options INTERFACE -Wl,--as-needed)

# GCC 12 reports std::string concatenation at -O3 as overlapping memcpy (a known false
# positive of -Wrestrict); keep it a warning there rather than an error.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(doorlock_options INTERFACE -Wno-error=restrict)
endif()

set(DOORLOCK_SANITIZE "" CACHE STRING
    "Sanitizers for our targets, comma separated (e.g. address,undefined or thread)")
if(DOORLOCK_SANITIZE)
  target_compile_options(doorlock_options INTERFACE -fsanitize=${DOORLOCK_SANITIZE}
                                                    -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(doorlock_options INTERFACE -fsanitize=${DOORLOCK_SANITIZE})
  # GCC's flow analysis gives false "maybe uninitialized" reports inside the standard library
  # once sanitizer instrumentation is in (std::regex among them).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(doorlock_options INTERFACE -Wno-maybe-uninitialized)
    # Asio's fences are not modelled by ThreadSanitizer; GCC warns about each one.
    if(DOORLOCK_SANITIZE MATCHES "thread")
      target_compile_options(doorlock_options INTERFACE -Wno-tsan)
    endif()
  endif()
endif()

# Site defaults baked in at build time; an installation overrides them in Option.ini.
set(DOORLOCK_DEFAULT_HOTEL_ID "00000001" CACHE STRING "Default hotel code (8 decimal digits)")
set(DOORLOCK_DEFAULT_ADMIN_PASSWORD "varkel" CACHE STRING "Default administrator password")
if(NOT DOORLOCK_DEFAULT_HOTEL_ID MATCHES "^[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]$")
  message(FATAL_ERROR "DOORLOCK_DEFAULT_HOTEL_ID must be 8 decimal digits")
endif()

# Where the package's programs keep what they write, relative to their directory /opt/doorlock/ (the
# simulator's: /opt/doorlock-sim/, as deep), so that the packages unpacked under any root find their
# places under that same root. The package's builds of the program go to installed/, the
# simulator's to installed-sim/ (never beside the program, where the maker's library goes);
# build/bin keeps everything beside the executables.
set(DOORLOCK_PACKAGE_STATE_PLACE "../../var/lib/doorlock/")
set(DOORLOCK_PACKAGE_LOG_PLACE "../../var/log/doorlock/")
set(DOORLOCK_INSTALLED_DIR ${CMAKE_BINARY_DIR}/installed)
set(DOORLOCK_INSTALLED_SIM_DIR ${CMAKE_BINARY_DIR}/installed-sim)

# The hardening Debian builds its network services with (dpkg-buildflags, hardening=+all): fortified
# libc calls, stack protector, full RELRO and immediate binding. The optimisation and debug flags
# stay the build type's; sanitizer and fuzzing builds instrument instead.
option(DOORLOCK_HARDENING "Build with dpkg-buildflags' hardening flags" ON)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DOORLOCK_HARDENING AND DPKG_BUILDFLAGS AND NOT DOORLOCK_SANITIZE AND NOT DOORLOCK_FUZZ
   AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*|-fdebug-prefix-map=.*)$")
    set(DOORLOCK_${kind} ${flags})
  endforeach()
  target_compile_options(doorlock_options INTERFACE ${DOORLOCK_CPPFLAGS} ${DOORLOCK_CXXFLAGS})
  target_link_options(doorlock_options INTERFACE ${DOORLOCK_LDFLAGS})
endif()
