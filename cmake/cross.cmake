# A build for another Debian architecture, TTYCMD_CROSS_ARCH (arm64, armel, armhf, i386,
# mips64el, mipsel, ppc64el, riscv64, s390x: dpkg's names), with Debian's cross compiler
# TRIPLET-g++ and no foreign dpkg architecture: every program carries the cross toolchain's own
# loader and library directory (/usr/TRIPLET/lib; mips64el's n64 loader is in lib64/), so it
# runs without a multiarch C library. Where this machine cannot run such a program itself, the
# emulator is qemu-user's qemu-CPU (found here, cached as TTYCMD_CROSS_EMULATOR; i386 runs
# natively on amd64): ctest starts each test program under it (CMAKE_CROSSCOMPILING_EMULATOR),
# and the tests the target's programs they start (TTYCMD_EMULATOR, CMakeLists.txt), so no
# binfmt_misc is needed. The configure presets cross-ARCH (CMakePresets.json) give the
# architecture.
if(NOT TTYCMD_CROSS_ARCH)
  message(FATAL_ERROR "cross.cmake: give the Debian architecture as -DTTYCMD_CROSS_ARCH=ARCH")
endif()
set(TTYCMD_CROSS_ARCH ${TTYCMD_CROSS_ARCH} CACHE STRING "the Debian architecture built for")
# The checks CMake compiles read this file again, in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TTYCMD_CROSS_ARCH)

function(_cross_query name out)
  execute_process(COMMAND dpkg-architecture -a${TTYCMD_CROSS_ARCH} -q${name}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE failed)
  if(failed OR NOT value)
    message(FATAL_ERROR "cross.cmake: ${TTYCMD_CROSS_ARCH} is not a Debian architecture")
  endif()
  set(${out} ${value} PARENT_SCOPE)
endfunction()
_cross_query(DEB_HOST_GNU_TYPE _cross_triplet)
_cross_query(DEB_HOST_GNU_CPU _cross_cpu)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_cross_cpu})
set(CMAKE_C_COMPILER ${_cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_cross_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${_cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The loader and the emulator, found once by the project's own run and kept in its cache.
if(NOT TTYCMD_CROSS_LOADER)
  set(_probe ${CMAKE_BINARY_DIR}/CMakeFiles/cross-probe)
  file(WRITE ${_probe}.cpp "int main() { return 0; }\n")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${_probe}.cpp -o ${_probe}
                  RESULT_VARIABLE _failed ERROR_VARIABLE _error)
  if(_failed)
    message(FATAL_ERROR "cross.cmake: ${CMAKE_CXX_COMPILER} cannot build a program "
                        "(package g++-${_cross_triplet}): ${_error}")
  endif()
  execute_process(COMMAND readelf -l ${_probe} OUTPUT_VARIABLE _headers)
  string(REGEX MATCH "program interpreter: ([^]]+)]" _ "${_headers}")
  set(_loader /usr/${_cross_triplet}${CMAKE_MATCH_1})
  if(NOT EXISTS ${_loader})
    get_filename_component(_name ${CMAKE_MATCH_1} NAME)
    set(_loader /usr/${_cross_triplet}/lib/${_name})
  endif()
  if(NOT EXISTS ${_loader})
    message(FATAL_ERROR "cross.cmake: the cross compiler's loader ${_loader} is missing")
  endif()
  set(TTYCMD_CROSS_LOADER ${_loader} CACHE INTERNAL "the cross toolchain's loader")
  # A program this machine runs as it stands needs no emulator.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${_probe}.cpp -o ${_probe}
                          -Wl,--dynamic-linker=${_loader} -Wl,-rpath,/usr/${_cross_triplet}/lib)
  execute_process(COMMAND ${_probe} RESULT_VARIABLE _native OUTPUT_QUIET ERROR_QUIET)
  set(_emulator "")
  if(NOT _native STREQUAL "0")
    # qemu-user names its programs for the GNU CPU, but for i386's and ppc64le's.
    string(REGEX REPLACE "^i.86$" "i386" _qemu_cpu ${_cross_cpu})
    string(REPLACE "powerpc64le" "ppc64le" _qemu_cpu ${_qemu_cpu})
    find_program(_qemu NAMES qemu-${_qemu_cpu} qemu-${_qemu_cpu}-static NO_CACHE)
    if(NOT _qemu)
      message(FATAL_ERROR "cross.cmake: no emulator for ${TTYCMD_CROSS_ARCH}: qemu-${_qemu_cpu} "
                          "is not installed (package qemu-user)")
    endif()
    set(_emulator ${_qemu})
  endif()
  set(TTYCMD_CROSS_EMULATOR "${_emulator}" CACHE INTERNAL "qemu-user for the test programs")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TTYCMD_CROSS_LOADER TTYCMD_CROSS_EMULATOR)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--dynamic-linker=${TTYCMD_CROSS_LOADER} \
-Wl,--disable-new-dtags -Wl,-rpath,/usr/${_cross_triplet}/lib")
# The test programs' own command lines name qemu (ctest puts it in front), and the tests start
# the target's programs under it too (TTYCMD_EMULATOR, CMakeLists.txt).
if(TTYCMD_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TTYCMD_CROSS_EMULATOR})
endif()
