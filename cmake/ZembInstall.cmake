# Install rules: programs, systemd unit, sysusers/tmpfiles rules, the example
# settings, desktop entries, icons and man pages, in two components:
#   server   zembd, the command-line tools and everything the service needs
#   desktop  zemb (window and tray), pilotdesk, pilotdesk-peer
# The unit, sysusers and tmpfiles rules go below the prefix (lib/systemd/...),
# so install with --prefix /usr for systemd to find them; the settings go to
# the system configuration directory (/etc with prefix /usr).

set(ZEMB_SYSTEMD_UNIT_DIR "${CMAKE_INSTALL_LIBDIR}/systemd/system" CACHE STRING
    "Where the systemd unit goes, relative to the prefix")
set(ZEMB_SYSUSERS_DIR "${CMAKE_INSTALL_LIBDIR}/sysusers.d" CACHE STRING
    "Where the sysusers.d rule goes, relative to the prefix")
set(ZEMB_TMPFILES_DIR "${CMAKE_INSTALL_LIBDIR}/tmpfiles.d" CACHE STRING
    "Where the tmpfiles.d rule goes, relative to the prefix")
# GNUInstallDirs' LIBDIR is multiarch on Debian (lib/x86_64-linux-gnu): the
# systemd directories are plain lib/.
foreach(var ZEMB_SYSTEMD_UNIT_DIR ZEMB_SYSUSERS_DIR ZEMB_TMPFILES_DIR)
  string(REGEX REPLACE "^lib/[^/]*-linux-gnu[^/]*/" "lib/" ${var} "${${var}}")
endforeach()

set(zemb_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(zemb_docdir_server ${CMAKE_INSTALL_DATAROOTDIR}/doc/zembd)
set(zemb_docdir_desktop ${CMAKE_INSTALL_DATAROOTDIR}/doc/zemb-desktop)

# Programs --------------------------------------------------------------------

# Every target installed, with its component; the man page rules below and the
# zemb_packaged target use the same lists.
set(zemb_server_programs zembd)
file(GLOB zemb_tool_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/*.cpp)
foreach(src ${zemb_tool_sources})
  get_filename_component(tool ${src} NAME_WE)
  string(REPLACE "_" "-" tool ${tool})
  if(TARGET ${tool})
    list(APPEND zemb_server_programs ${tool})
  endif()
endforeach()
set(zemb_desktop_programs)
foreach(program zemb pilotdesk pilotdesk-peer)
  if(TARGET ${program})
    list(APPEND zemb_desktop_programs ${program})
  endif()
endforeach()

install(TARGETS zembd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT server)
set(zemb_server_tools ${zemb_server_programs})
list(REMOVE_ITEM zemb_server_tools zembd)
install(TARGETS ${zemb_server_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
if(zemb_desktop_programs)
  install(TARGETS ${zemb_desktop_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT desktop)
endif()

# The service ------------------------------------------------------------------

# The unit, the tmpfiles rule and the example settings name installed paths.
foreach(file zembd.service zemb.tmpfiles zemb.ini)
  configure_file(${zemb_packaging_dir}/${file}.in ${CMAKE_BINARY_DIR}/packaging/${file} @ONLY)
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/packaging/zembd.service
        DESTINATION ${ZEMB_SYSTEMD_UNIT_DIR} COMPONENT server)
install(FILES ${zemb_packaging_dir}/zemb.sysusers
        DESTINATION ${ZEMB_SYSUSERS_DIR} RENAME zemb.conf COMPONENT server)
install(FILES ${CMAKE_BINARY_DIR}/packaging/zemb.tmpfiles
        DESTINATION ${ZEMB_TMPFILES_DIR} RENAME zemb.conf COMPONENT server)
install(FILES ${CMAKE_BINARY_DIR}/packaging/zemb.ini
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/zemb COMPONENT server)
install(FILES ${zemb_packaging_dir}/exchange-directories.conf
        DESTINATION ${zemb_docdir_server}/examples COMPONENT server)
install(FILES ${zemb_packaging_dir}/copyright
        DESTINATION ${zemb_docdir_server} COMPONENT server)

# Maintainer and changelog ------------------------------------------------------
# The packages' maintainer, "Name <address>": ZEMB_MAINTAINER when set, else
# Debian's DEBFULLNAME and DEBEMAIL, else git's user.name and user.email, else
# the author of the commit being built.

set(ZEMB_MAINTAINER "" CACHE STRING "Maintainer of the Debian packages: Name <address>")
set(zemb_maintainer_pattern "^[^<>]+ <[^<>@ ]+@[^<>@ ]+[.][^<>@ ]+>$")
if(ZEMB_MAINTAINER AND NOT ZEMB_MAINTAINER MATCHES "${zemb_maintainer_pattern}")
  message(FATAL_ERROR "ZEMB_MAINTAINER \"${ZEMB_MAINTAINER}\" is not \"Name <user@host.domain>\"")
endif()

# Takes "name" and "email" as the maintainer unless one is chosen already or
# they do not make an address.
macro(zemb_maintainer_candidate name email)
  if(NOT zemb_maintainer AND "${name} <${email}>" MATCHES "${zemb_maintainer_pattern}")
    set(zemb_maintainer "${name} <${email}>")
  endif()
endmacro()

function(zemb_git_output var)
  execute_process(COMMAND ${ZEMB_GIT} -C ${PROJECT_SOURCE_DIR} ${ARGN} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(out "")
  endif()
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

set(zemb_maintainer "${ZEMB_MAINTAINER}")
zemb_maintainer_candidate("$ENV{DEBFULLNAME}" "$ENV{DEBEMAIL}")
find_program(ZEMB_GIT git)
if(ZEMB_GIT AND NOT zemb_maintainer)
  zemb_git_output(name config user.name)
  zemb_git_output(email config user.email)
  zemb_maintainer_candidate("${name}" "${email}")
  zemb_git_output(name log -1 --format=%an)
  zemb_git_output(email log -1 --format=%ae)
  zemb_maintainer_candidate("${name}" "${email}")
endif()
if(NOT zemb_maintainer)
  message(STATUS "No maintainer for the Debian packages: set ZEMB_MAINTAINER to package them")
endif()

# The Debian changelog of the native packages, as /usr/share/doc/<package>/changelog.gz.
find_program(ZEMB_GZIP gzip)
configure_file(${zemb_packaging_dir}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(zemb_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${zemb_changelog}
  COMMAND ${ZEMB_GZIP} -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${zemb_changelog}
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(zemb_changelog ALL DEPENDS ${zemb_changelog})
install(FILES ${zemb_changelog} DESTINATION ${zemb_docdir_server} COMPONENT server)

# Desktop entries and icon -----------------------------------------------------

if(zemb_desktop_programs)
  set(window_dir ${PROJECT_SOURCE_DIR}/zemb/app/window)
  install(FILES ${window_dir}/zemb.desktop ${zemb_packaging_dir}/pilotdesk.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT desktop)
  install(FILES ${window_dir}/zemb.png
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/64x64/apps COMPONENT desktop)
  install(FILES ${window_dir}/zemb-autostart.desktop
          DESTINATION ${zemb_docdir_desktop}/examples COMPONENT desktop)
  install(FILES ${zemb_packaging_dir}/copyright ${zemb_changelog}
          DESTINATION ${zemb_docdir_desktop} COMPONENT desktop)
endif()

# Man pages --------------------------------------------------------------------
# One page per program, made by help2man from the program's --help output and
# packaging/man/<program>.h2m (its name line and further sections); zemb.ini(5)
# is written by hand. Pages are built (gzip -9n) with the programs when help2man
# is present.

find_program(ZEMB_HELP2MAN help2man)
set(zemb_man_dir ${CMAKE_BINARY_DIR}/man)
set(zemb_man_pages)

function(zemb_man_page source section component)
  get_filename_component(name ${source} NAME)
  set(page ${zemb_man_dir}/${name}.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zemb_man_dir}
    COMMAND ${ZEMB_GZIP} -9n -c ${source} > ${page}
    DEPENDS ${source}
    VERBATIM)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
  set(zemb_man_pages ${zemb_man_pages} ${page} PARENT_SCOPE)
endfunction()

function(zemb_help2man program section component)
  # packaging/man/<program>.h2m holds the NAME line and the sections the
  # --help text lacks; without one the page is the --help text alone.
  set(include ${zemb_packaging_dir}/man/${program}.h2m)
  set(include_option)
  if(EXISTS ${include})
    set(include_option --include=${include})
  else()
    message(AUTHOR_WARNING "packaging/man/${program}.h2m is missing: its man page has no NAME line")
    set(include)
  endif()
  set(page ${zemb_man_dir}/${program}.${section})
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zemb_man_dir}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            ${ZEMB_HELP2MAN} --no-info --section=${section}
            --version-string=${PROJECT_VERSION} ${include_option} --output=${page}
            $<TARGET_FILE:${program}>
    DEPENDS ${program} ${include}
    VERBATIM)
  zemb_man_page(${page} ${section} ${component})
  set(zemb_man_pages ${zemb_man_pages} PARENT_SCOPE)
endfunction()

if(ZEMB_HELP2MAN AND ZEMB_GZIP)
  foreach(program ${zemb_server_programs} ${zemb_desktop_programs})
    set(section 1)
    if(program STREQUAL "zembd")
      set(section 8)
    endif()
    if(program IN_LIST zemb_desktop_programs)
      zemb_help2man(${program} ${section} desktop)
    else()
      zemb_help2man(${program} ${section} server)
    endif()
  endforeach()
  zemb_man_page(${zemb_packaging_dir}/man/zemb.ini.5 5 server)
  add_custom_target(zemb_man ALL DEPENDS ${zemb_man_pages})
else()
  message(STATUS "help2man or gzip not found: no man pages (scripts/install-deps installs them)")
  add_custom_target(zemb_man)
endif()

# Everything the install step needs, for a build that makes only that
# (scripts/package): cmake --build <dir> --target zemb_packaged.
add_custom_target(zemb_packaged DEPENDS ${zemb_server_programs} ${zemb_desktop_programs} zemb_man
                  zemb_changelog)
