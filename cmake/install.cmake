# Install rules: what `cmake --install` (and so `make install`, `make uninstall`
# and `make deb`) lays out under the prefix. Included once from the root
# CMakeLists.txt, after the targets exist.
#
#   bin/fdcensus
#   share/man/man1/fdcensus.1
#   share/bash-completion/completions/fdcensus
#   share/zsh/site-functions/_fdcensus
#   share/applications/fdcensus.desktop
#   share/icons/hicolor/scalable/apps/fdcensus.svg
#   share/doc/fdcensus/README.md
#   share/doc/fdcensus/contrib/...      (the examples in contrib/: the systemd units)
#
# The packaging tests in tests/packaging/ are registered here too, since they
# test exactly these rules.
include(GNUInstallDirs)

install(TARGETS fdcensus RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/fdcensus.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/fdcensus.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME fdcensus)
install(FILES ${PROJECT_SOURCE_DIR}/completion/_fdcensus
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/fdcensus.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/fdcensus.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/contrib DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(FDC_TESTS)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/packaging ${PROJECT_BINARY_DIR}/tests/packaging)
endif()
