# The host's version: the project's version and the commit it is built from
# (git's short form, "sconosciuto" outside a git tree). Fixed when CMake
# configures; a new commit or another branch checked out configures again, so
# a build always names the commit of its sources. The header
# generated/veltra_version.h carries both to the code; the Windows version
# resource takes them from here too.
set(VELTRA_COMMIT "sconosciuto")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE _commit
    RESULT_VARIABLE _status
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(_status EQUAL 0 AND _commit MATCHES "^[0-9a-f]+$")
    set(VELTRA_COMMIT ${_commit})
    execute_process(
      COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir --symbolic-full-name HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE _refs
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" _refs "${_refs}")
    list(GET _refs 0 _git_dir)
    set(_watch ${_git_dir}/HEAD ${_git_dir}/packed-refs)
    list(LENGTH _refs _n)
    if(_n GREATER 1)
      list(GET _refs 1 _branch)
      list(APPEND _watch ${_git_dir}/${_branch})
    endif()
    foreach(_file IN LISTS _watch)
      if(EXISTS ${_file})
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
      endif()
    endforeach()
  endif()
endif()
set(VELTRA_VERSION_TEXT "${PROJECT_VERSION} (${VELTRA_COMMIT})")
configure_file(${PROJECT_SOURCE_DIR}/cmake/veltra_version.h.in
  ${CMAKE_BINARY_DIR}/generated/version/veltra_version.h @ONLY)
add_library(veltra_version INTERFACE)
target_include_directories(veltra_version INTERFACE ${CMAKE_BINARY_DIR}/generated/version)
message(STATUS "Host version: ${VELTRA_VERSION_TEXT}")
