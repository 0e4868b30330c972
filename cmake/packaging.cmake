# What `cmake --install` puts in place, and the Debian package CPack makes of it:
#   cmake --install build/release --prefix /usr/local
#   cd build/release && cpack -G DEB      # zelko_<version>_<arch>.deb
include(GNUInstallDirs)

install(TARGETS zelko RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The web interface's module, where `zelko ui` looks for it: lib/zelko beside bin/.
install(TARGETS zelko_web_module LIBRARY DESTINATION lib/zelko)
install(FILES ${ZELKO_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
foreach(license LICENSE LICENSE.md LICENSE.txt COPYING)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${license})
    install(FILES ${PROJECT_SOURCE_DIR}/${license} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
    break()
  endif()
endforeach()
# Completion loaders in each shell's standard folder: each asks the installed zelko for its
# script when the shell first completes zelko, so nothing of the packager's setup is carried.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/completions/zelko.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME zelko)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/completions/_zelko
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/completions/zelko.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

set(CPACK_PACKAGE_NAME zelko)
set(CPACK_PACKAGE_VENDOR "zelko")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Application configuration and secrets in AWS Systems Manager Parameter Store, across accounts")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "zelko keeps application configuration and secrets in AWS Systems Manager Parameter Store across "
    "accounts and environments: declarative sync from a zelko.json file, single-parameter commands, "
    "audit and restore, one-time secrets, scripting helpers and a local web interface.")
set(CPACK_PACKAGE_CONTACT "zelko maintainers <${ZELKO_GITHUB}>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${DOCS_URL})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends on exactly the runtime libraries the program links, as dpkg-shlibdeps finds them,
# and on those it opens on first use instead (so dpkg-shlibdeps cannot see them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libxml2, libzip4, libfido2-1, libreadline8, libncursesw6")
# The man page is read by man; the one-line command help and --help need nothing else.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "man-db")
set(CPACK_GENERATOR DEB)
include(CPack)
