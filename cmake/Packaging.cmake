# The Debian package: the agent component only (the development service is
# a separate component that `cmake --install --component devserver` adds).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sendora-agent)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_CONTACT "Sendora agent team <agent@sendora.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Print documents sent to Sendora on this computer's printers")
set(CPACK_PACKAGE_DESCRIPTION
  "Links this computer to the Sendora cloud print service and prints, on the\ncomputer's CUPS printers, the documents that users send to the service.\nIt runs in the tray, as a user service on a computer without a display, or\nas a system service on a print server.")
# The package installs where the tree was configured to install (scripts/package
# and scripts/test use /usr), so the user unit names the right executable.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL agent)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SENDORA_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://sendora.app)
# Libraries come from the binary itself; the CUPS tools the agent runs and
# the SVG plugin that draws its tray icon are not linked, so they are named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups-client, libqt6svg6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | org.freedesktop.secrets, xdg-utils")
# The system service's account comes from its sysusers entry at installation;
# purging removes the service's folders (its credentials among them).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
                                      ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
