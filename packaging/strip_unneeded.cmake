# Run by CPack on the staged files before it packs them: removes the sections
# that a shipped binary does not need, as Debian's dh_strip does.
file(GLOB_RECURSE binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/brimul")
if(NOT binaries)
  message(FATAL_ERROR "no brimul binary staged under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(binary IN LISTS binaries)
  execute_process(
    COMMAND ${CPACK_BRIMUL_STRIP} --remove-section=.comment --remove-section=.note --strip-unneeded ${binary}
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip failed on ${binary}")
  endif()
endforeach()
