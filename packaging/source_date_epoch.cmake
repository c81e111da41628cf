# mensurex_source_date_epoch(VAR): the time, in seconds since 1970, that
# dates what the build writes into the package. SOURCE_DATE_EPOCH from the
# environment when set (reproducible-builds.org's convention, which help2man,
# gzip -n and CPack follow too); else the commit time of the source tree's
# last commit; else, outside git (a source tarball), the modification time of
# the top CMakeLists.txt, which unpacking keeps.
function(mensurex_source_date_epoch var)
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(${var} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    return()
  endif()
  find_package(Git QUIET)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(${var} ${commit_time} PARENT_SCOPE)
      return()
    endif()
  endif()
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt file_time "%s" UTC)
  set(${var} ${file_time} PARENT_SCOPE)
endfunction()
