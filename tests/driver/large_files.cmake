# cmake -DREADELF=READELF -DPROGRAM=TTYCMD -P large_files.cmake
#
# A 32-bit ttycmd must import the 64-bit file functions (stat64 and the like; with 64-bit time
# __stat64_time64), never the 32-bit ones: those fail with EOVERFLOW on a file whose inode number
# needs 64 bits (overlayfs with xino, common in containers). Fails naming the 32-bit ones
# PROGRAM imports.
cmake_minimum_required(VERSION 3.16)
set(narrow open openat stat fstat lstat fstatat statvfs fstatvfs readdir scandir lseek)
execute_process(COMMAND ${READELF} --dyn-syms -W ${PROGRAM} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${READELF} cannot read ${PROGRAM}")
endif()
string(REPLACE "\n" ";" symbols "${symbols}")
set(found "")
foreach(line IN LISTS symbols)
  # "Num: Value Size Type Bind Vis Ndx Name[@VERSION (N)]": imported, Ndx UND.
  if(line MATCHES " UND ([^@ ]+)" AND CMAKE_MATCH_1 IN_LIST narrow)
    list(APPEND found ${CMAKE_MATCH_1})
  endif()
endforeach()
if(found)
  list(JOIN found " " found)
  message(FATAL_ERROR "${PROGRAM} calls the 32-bit file functions: ${found}")
endif()
