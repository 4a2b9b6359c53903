# Debian packages, one per install component (scripts/package builds them):
#   zembd         the server, its tools, unit, system user and directories
#   zemb-desktop  the window programs, desktop entries and icon
# Library dependencies are computed by dpkg-shlibdeps (package dpkg-dev).

set(CPACK_PACKAGE_NAME zemb)
set(CPACK_PACKAGE_VENDOR "zemb developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Set at build time (ZEMB_MAINTAINER, see ZembInstall.cmake).
set(CPACK_PACKAGE_CONTACT "${zemb_maintainer}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server)
if(TARGET zemb)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME zembd)
set(CPACK_DEBIAN_SERVER_DESCRIPTION
"payment authorisation server for file-based point-of-sale applications
zembd takes authorisation request files that a point of sale drops into a
directory, validates them against a built-in catalogue of card and cheque
transactions, exchanges them with the authorisation host over TCP and writes
the answers back as text files.

This package holds the server as a systemd service (system user zemb,
working directory /var/lib/zemb, settings /etc/zemb/zemb.ini) and the
command-line tools zemb-status, zemb-pos, zemb-hostsim, zemb-estab and
zemb-codec.")
# The maintainer scripts create the user and the directories with
# systemd-sysusers and systemd-tmpfiles; deb-systemd-helper and
# deb-systemd-invoke come from an essential package (init-system-helpers).
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "systemd")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "zemb-desktop")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME zemb-desktop)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
"payment authorisation server with an operator window, and a desk client
zemb is the zemb server with an operator window and a notification-area
icon; it reads zemb.ini from its working directory like zembd.

pilotdesk is a one-window desk client for trying a file-based card
authorisation interface by hand; pilotdesk-peer stands in for the program
that answers it.")
# The window needs a platform plugin (xcb, wayland) at run time.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SUGGESTS "zembd")

include(CPack)
