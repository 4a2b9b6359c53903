# zemb_windows_resources(TARGET DESCRIPTION TEXT [ICON FILE]): gives a Windows
# program its resources, compiled by windres: the icon (resource 1, the
# window's and the tray's), version information carrying the project
# version, and the manifest (common controls 6, DPI aware).
function(zemb_windows_resources target)
  cmake_parse_arguments(ARG "" "DESCRIPTION;ICON" "" ${ARGN})
  set(ZEMB_RC_NAME ${target})
  set(ZEMB_RC_DESCRIPTION "${ARG_DESCRIPTION}")
  # The manifest's assembly version is the project's.
  set(ZEMB_RC_MANIFEST ${PROJECT_BINARY_DIR}/generated/program.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in ${ZEMB_RC_MANIFEST} @ONLY)
  set(ZEMB_RC_ICON_LINE "")
  if(ARG_ICON)
    set(ZEMB_RC_ICON_LINE "1 ICON \"${ARG_ICON}\"")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS
               ${ZEMB_RC_MANIFEST} ${ARG_ICON})
endfunction()
