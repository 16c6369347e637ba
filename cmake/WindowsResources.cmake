# The Windows executable's resources: the icon group (six images made at build
# time from the page's 1024 x 1024 icon by cmake/make_icon.mjs), the manifest
# and the version resource (file and product version from the project's
# version, with a fourth number 0, and the commit: cmake/Version.cmake).
find_program(VELTRA_NODE node REQUIRED)

function(veltra_add_windows_resources target)
  set(_res ${PROJECT_SOURCE_DIR}/src/platform/win32/resources)
  set(_out ${CMAKE_BINARY_DIR}/generated/resources)
  set(_png ${PROJECT_SOURCE_DIR}/client/src/assets/icon.png)
  set(VELTRA_RC_ICON ${_out}/brelvane_helpdesk.ico)
  set(VELTRA_RC_MANIFEST ${_res}/brelvane_helpdesk.manifest)
  set(VELTRA_RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(VELTRA_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  # One resource script and icon for every executable that carries them.
  get_property(_made GLOBAL PROPERTY VELTRA_WINDOWS_RESOURCES_MADE)
  if(NOT _made)
    set_property(GLOBAL PROPERTY VELTRA_WINDOWS_RESOURCES_MADE ON)
    configure_file(${_res}/brelvane_helpdesk.rc.in ${_out}/brelvane_helpdesk.rc @ONLY)

    add_custom_command(
      OUTPUT ${VELTRA_RC_ICON}
      COMMAND ${VELTRA_NODE} ${PROJECT_SOURCE_DIR}/cmake/make_icon.mjs ${_png} ${VELTRA_RC_ICON}
      DEPENDS ${_png} ${PROJECT_SOURCE_DIR}/cmake/make_icon.mjs
      COMMENT "Making the executable's icon group"
      VERBATIM)
  endif()
  set_source_files_properties(${_out}/brelvane_helpdesk.rc PROPERTIES
    OBJECT_DEPENDS "${VELTRA_RC_ICON};${VELTRA_RC_MANIFEST}")
  target_sources(${target} PRIVATE ${_out}/brelvane_helpdesk.rc)
endfunction()
