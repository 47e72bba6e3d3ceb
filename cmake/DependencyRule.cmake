# The dependency rule, checked: a library may include the headers of the
# libraries it links (and of what those pass on publicly), never a sibling's.
# Every library lives in one folder named after it (src/client is
# sendora_client) and includes other libraries' headers as "folder/Header.h".

# The sendora_* libraries whose headers `target` may include, itself included.
function(_sendora_allowed_libraries target out)
  set(allowed ${target})
  get_target_property(direct ${target} LINK_LIBRARIES)
  set(pending)
  foreach(library IN LISTS direct)
    if(library MATCHES "^sendora_")
      list(APPEND pending ${library})
    endif()
  endforeach()
  while(pending)
    list(POP_FRONT pending library)
    if(library IN_LIST allowed)
      continue()
    endif()
    list(APPEND allowed ${library})
    get_target_property(passed ${library} INTERFACE_LINK_LIBRARIES)
    foreach(next IN LISTS passed)
      if(next MATCHES "^sendora_")
        list(APPEND pending ${next})
      endif()
    endforeach()
  endwhile()
  set(${out} ${allowed} PARENT_SCOPE)
endfunction()

# The include folders `target` hands on other than the one above its own
# folder, as "folder: dir|" entries: any other would let "Header.h" or a
# sibling's "Header.h" resolve without the folder prefix.
function(_sendora_include_faults folder target out)
  get_filename_component(expected ${folder} DIRECTORY)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(faults "")
  foreach(dir IN LISTS dirs)
    cmake_path(NORMAL_PATH dir OUTPUT_VARIABLE normal)
    string(REGEX REPLACE "/$" "" normal "${normal}")
    if(NOT normal STREQUAL expected)
      string(APPEND faults "${folder}: ${dir}|")
    endif()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()

# sendora_add_dependency_test(NAME FOLDERS folder...): a test that fails when
# a source file in one of the folders includes a header of a library that
# its own library does not link.
function(sendora_add_dependency_test name)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  set(rules "")
  set(include_faults "")
  foreach(folder IN LISTS ARG_FOLDERS)
    get_filename_component(library ${folder} NAME)
    _sendora_allowed_libraries(sendora_${library} allowed)
    list(TRANSFORM allowed REPLACE "^sendora_" "")
    string(REPLACE ";" "," allowed "${allowed}")
    string(APPEND rules "${folder}=${allowed}|")
    _sendora_include_faults(${folder} sendora_${library} faults)
    string(APPEND include_faults "${faults}")
  endforeach()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} "-DRULES=${rules}" "-DINCLUDE_FAULTS=${include_faults}"
                   -P ${CMAKE_SOURCE_DIR}/cmake/CheckDependencies.cmake)
endfunction()
