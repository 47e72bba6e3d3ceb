# Strips the staged ELF files as dh_strip does: their symbols, and the
# .comment and .note sections (the compiler's version strings), keeping the
# build id. CPack runs it on the staging folder before it packs.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  # Shared objects keep what linking to them needs; executables keep nothing more.
  set(unneeded)
  if(file MATCHES "\\.so(\\.[0-9.]+)?$")
    set(unneeded --strip-unneeded)
  endif()
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note ${unneeded} "${file}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip failed on ${file}")
  endif()
endforeach()
