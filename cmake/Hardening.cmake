# Release builds are hardened the way Debian builds its packages (dpkg-buildflags with
# hardening=+all): position-independent executables, full RELRO, the strong stack protector,
# fortified libc calls, stack-clash probes and control-flow protection. Each flag is added only
# where the compiler (and linker) takes it, and only for the Release configuration, so Debug
# and RelWithDebInfo builds keep the code as written for the debugger. This is the one list of
# them: the Debian package (build type None) asks for the same with -DTTYCMD_HARDEN=ON, which
# applies them to every build type; tests/release/check_hardening.sh reads them back from the
# binaries.
#
# The sanitizer build gets none of it: _FORTIFY_SOURCE's checked libc calls hide accesses from
# AddressSanitizer, and the sanitizers bring their own run-time checks.
#
# -frecord-gcc-switches keeps the compiler's command line in the binary (.GCC.command.line, not
# loaded at run time): the stack-clash and control-flow flags leave no other trace in a small
# program's code, and tests/release reads them back from the built binary with readelf.
#
# Included by the top-level CMakeLists.txt before the targets are defined.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

# compile_commands.json in every build tree, for clang-tidy and cppcheck (the preset tidy).
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT TTYCMD_SANITIZE)
  set(_ttycmd_release_compile)
  set(_ttycmd_release_link)

  # Linker flags are tried by linking a small program with them.
  function(_ttycmd_check_link_flag flag result)
    set(CMAKE_REQUIRED_LINK_OPTIONS ${flag})
    check_cxx_source_compiles("int main() { return 0; }" ${result})
  endfunction()

  check_cxx_compiler_flag(-fPIE TTYCMD_HAS_FPIE)
  _ttycmd_check_link_flag(-pie TTYCMD_HAS_PIE)
  if(TTYCMD_HAS_FPIE AND TTYCMD_HAS_PIE)
    list(APPEND _ttycmd_release_compile -fPIE)
    list(APPEND _ttycmd_release_link -pie)
  endif()

  _ttycmd_check_link_flag(-Wl,-z,relro,-z,now TTYCMD_HAS_FULL_RELRO)
  if(TTYCMD_HAS_FULL_RELRO)
    list(APPEND _ttycmd_release_link -Wl,-z,relro,-z,now)
  endif()

  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection
               -frecord-gcc-switches)
    string(MAKE_C_IDENTIFIER "TTYCMD_HAS${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag})
      list(APPEND _ttycmd_release_compile ${flag})
    endif()
  endforeach()

  # Fortified calls need optimisation, which Release has (-O3). A compiler that defines
  # _FORTIFY_SOURCE on its own would warn at a second definition, hence the -U first. The flags
  # a package build is given (dpkg-buildflags) have their own level, which is kept.
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    list(APPEND _ttycmd_release_compile -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  endif()

  set(_ttycmd_when $<CONFIG:Release>)
  if(TTYCMD_HARDEN)
    set(_ttycmd_when 1)
  endif()
  foreach(flag IN LISTS _ttycmd_release_compile)
    add_compile_options($<${_ttycmd_when}:${flag}>)
  endforeach()
  foreach(flag IN LISTS _ttycmd_release_link)
    add_link_options($<${_ttycmd_when}:${flag}>)
  endforeach()
  unset(_ttycmd_when)
  unset(_ttycmd_release_compile)
  unset(_ttycmd_release_link)
endif()
