// Forced into every compile of the musl build (cmake/musl.cmake). Debian's C++ library headers
// were configured for glibc and ask __GLIBC_PREREQ about glibc's version; musl is no glibc.
#pragma once
#define __GLIBC_PREREQ(major, minor) 0
