# The Debian packages, one a component: sendora-agent (the agent, its
# commands, units, manual and the system service's settings file; no Qt Gui,
# Widgets or Svg) and sendora-agent-desktop (the desktop plugin, its menu
# entry, icons and metainfo), which depends on the first. A print server
# installs only the first. The development service is a separate component
# that `cmake --install --component devserver` adds.
set(debian_dir ${CMAKE_CURRENT_LIST_DIR}/debian)
set(package_version ${PROJECT_VERSION}-${SENDORA_BUILD_NUMBER})

# What Debian asks of every package in /usr/share/doc: the copyright, the
# changelog (compressed, without a time stamp), and for the agent the steps
# of a print server and of uninstalling.
set(PACKAGE_VERSION_FULL ${package_version})
configure_file(${debian_dir}/changelog.in changelog.Debian @ONLY)
add_custom_command(OUTPUT changelog.Debian.gz
  COMMAND gzip -9nkf changelog.Debian
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM)
add_custom_target(sendora_package_docs ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
foreach(package sendora-agent sendora-agent-desktop)
  string(REPLACE sendora-agent agent component ${package})
  string(REPLACE agent-desktop desktop component ${component})
  install(FILES ${debian_dir}/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  # What lintian reports that is meant so, each with its reason.
  install(FILES ${debian_dir}/${package}.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package} COMPONENT ${component})
endforeach()
install(FILES ${debian_dir}/README.Debian DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sendora-agent COMPONENT agent)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL agent desktop)
set(CPACK_PACKAGE_NAME sendora-agent)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_CONTACT "Sendora agent team <agent@sendora.app>")
# The package installs where the tree was configured to install (scripts/package
# and scripts/test use /usr), so the user unit names the right executable.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SENDORA_BUILD_NUMBER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://sendora.app)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Libraries come from the binaries themselves (dpkg-shlibdeps); what runs or
# is loaded without being linked is named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Stripped as dh_strip strips, in the staging folder before packing.
set(CPACK_PRE_BUILD_SCRIPTS ${debian_dir}/strip.cmake)

set(CPACK_DEBIAN_AGENT_PACKAGE_NAME sendora-agent)
set(CPACK_DEBIAN_AGENT_DESCRIPTION
  "Print documents sent to Sendora on this computer's printers
Links this computer to the Sendora cloud print service and prints, on the
computer's CUPS printers, the documents that users send to the service.
It runs as a user service on a computer without a display, or as a system
service on a print server; sendora-agent-desktop adds the tray icon and the
window.")
# The CUPS tools the agent runs (lp, lpstat, cancel) and the authorities the
# service's certificate verifies against. Not systemd: the agent runs without
# it (by hand, or from a desktop's autostart), and where systemd is, so is
# the systemd-sysusers that makes the system service's account.
set(CPACK_DEBIAN_AGENT_PACKAGE_DEPENDS "cups-client, ca-certificates")
# The print system whose queues the agent prints on, unless the computer
# prints through another computer's CUPS.
set(CPACK_DEBIAN_AGENT_PACKAGE_RECOMMENDS "cups")
set(CPACK_DEBIAN_AGENT_PACKAGE_CONTROL_EXTRA
  ${debian_dir}/postinst ${debian_dir}/prerm ${debian_dir}/postrm ${debian_dir}/conffiles)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME sendora-agent-desktop)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
  "Tray icon and window of the Sendora print agent
The desktop part of sendora-agent: the tray icon with its menu, the window
that links the computer and shows its printers and jobs, notifications, the
application menu entry and the software-centre description.")
# The same build of the agent, which loads the plugin; the SVG plugins that
# draw the icons, which Qt loads by itself.
set(CPACK_COMPONENT_DESKTOP_DEPENDS agent)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "libqt6svg6")
# The session's keyring keeps the credentials (a desktop without one keeps
# them in a file); xdg-open opens the approval page in the browser and the
# autostart folder; Qt's Wayland plugin draws the window natively on a
# Wayland desktop instead of through XWayland.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils, qt6-wayland")

include(CPack)
