# A static ttycmd on musl, the C library of OpenWrt, Alpine and many Buildroot boards: a binary
# that runs on any Linux of the same architecture, whatever its C library.
#
#   cmake --preset musl && cmake --build --preset musl     (build-musl/ttycmd)
#
# Debian's musl-tools has musl-gcc, a C compiler only. ttycmd's own code uses no exceptions, no
# RTTI and nothing of the C++ library's compiled part, so the C++ is compiled by g++ against
# musl's headers (the C++ library's headers are templates and inline wrappers over the C ones)
# and linked by musl-gcc, with musl's start files and libc.a and without libstdc++. Only the
# ttycmd target is meant to be built this way: the tests, the simulated device and the
# benchmarks use the C++ library and are built as usual. For another architecture, give
# MUSL_TRIPLET (e.g. aarch64-linux-musl, with that musl's headers and libraries installed), the
# matching g++ as CMAKE_CXX_COMPILER and that musl's gcc wrapper as MUSL_GCC.
set(CMAKE_SYSTEM_NAME Linux)

if(NOT MUSL_TRIPLET)
  execute_process(COMMAND uname -m OUTPUT_VARIABLE _musl_cpu OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(MUSL_TRIPLET ${_musl_cpu}-linux-musl)
endif()
set(MUSL_TRIPLET ${MUSL_TRIPLET} CACHE STRING "musl's directory name under /usr/include and /usr/lib")
# musl-gcc, gcc pointed at musl's start files, libc.a and library directory, links.
find_program(MUSL_GCC NAMES musl-gcc)
if(NOT MUSL_GCC)
  message(FATAL_ERROR "musl-gcc is missing: install musl-tools")
endif()

if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER g++)
endif()
find_program(_musl_gxx NAMES ${CMAKE_CXX_COMPILER} REQUIRED)
execute_process(COMMAND ${_musl_gxx} -dumpfullversion OUTPUT_VARIABLE _musl_gxx_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${_musl_gxx} -dumpmachine OUTPUT_VARIABLE _musl_gxx_machine
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${_musl_gxx} -print-file-name=include OUTPUT_VARIABLE _musl_gcc_include
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^[0-9]+" _musl_gxx_major ${_musl_gxx_version})

# The C++ library's headers first (they include_next the C headers), then musl's, then the
# compiler's own (stddef.h, stdarg.h).
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc -isystem /usr/include/c++/${_musl_gxx_major} \
-isystem /usr/include/${_musl_gxx_machine}/c++/${_musl_gxx_major} \
-isystem /usr/include/${MUSL_TRIPLET} -isystem ${_musl_gcc_include} -fno-threadsafe-statics \
-include ${CMAKE_CURRENT_LIST_DIR}/musl/glibc_prereq.h")
# musl-gcc links: -nodefaultlibs leaves out libstdc++, libm and libgcc_s, so the binary has libc
# and the compiler's libgcc.a alone.
set(CMAKE_CXX_LINK_EXECUTABLE
    "${MUSL_GCC} <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -nodefaultlibs")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lc -lgcc" CACHE STRING "musl's libc and libgcc.a")
set(CMAKE_FIND_ROOT_PATH /usr/lib/${MUSL_TRIPLET})
