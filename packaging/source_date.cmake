# Read by CPack before it packs: every time in the ZIP and the Debian package
# is SOURCE_DATE_EPOCH, and where that is unset the time of the commit built,
# so that one commit gives the same bytes on any machine and at any hour.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "${CPACK_BRIMUL_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed
    ERROR_QUIET)
  if(failed OR NOT commit_time MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is unset and ${CPACK_BRIMUL_SOURCE_DIR} is no git checkout: "
                        "set it to the time the package is to carry (seconds since 1970)")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${commit_time})
endif()
