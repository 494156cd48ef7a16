# What `cmake --install` puts under the prefix: the tool and its manual page. The simulated
# device is a development aid (tests, benchmarks, scripts/with-simulated-device) and is not
# installed. Included by the top-level CMakeLists.txt once the targets exist.

include(GNUInstallDirs)

install(TARGETS ttycmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page goes in compressed, as Debian ships them (-n: no name or time stamp in the
# archive, so the same page gives the same bytes). Without gzip it goes in as it is.
set(TTYCMD_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/man/ttycmd.1)
find_program(TTYCMD_GZIP gzip)
if(TTYCMD_GZIP)
  set(TTYCMD_MAN_PAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/man/ttycmd.1.gz)
  add_custom_command(
    OUTPUT ${TTYCMD_MAN_PAGE_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${TTYCMD_GZIP} -9 -n -c ${TTYCMD_MAN_PAGE} > ${TTYCMD_MAN_PAGE_GZ}
    DEPENDS ${TTYCMD_MAN_PAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(man_page ALL DEPENDS ${TTYCMD_MAN_PAGE_GZ})
  install(FILES ${TTYCMD_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  add_custom_target(man_page)
  install(FILES ${TTYCMD_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
