# Lists the symbols a build of the library defines for its users and fails
# unless they are exactly the functions the header declares. For the shared
# library (-DLIBRARY=): its dynamic symbols, plus the name of the version
# node. For the static archive (-DARCHIVE=): its global defined symbols,
# plus the C++ runtime's own template instances (names in namespace std,
# which any program may define alike); nothing else of the library may be
# global.
file(READ ${HEADER} header)
string(REGEX MATCHALL "KORVO_API[^;(]*[ *](korvo_[a-z0-9_]+)\\(" declarations "${header}")
set(declared "")
foreach(declaration ${declarations})
  string(REGEX REPLACE ".*[ *](korvo_[a-z0-9_]+)\\($" "\\1" name "${declaration}")
  list(APPEND declared ${name})
endforeach()
list(LENGTH declared declared_count)
if(declared_count LESS 10)
  message(FATAL_ERROR "could not read the declarations of ${HEADER}")
endif()
if(ARCHIVE)
  set(command nm -g --defined-only ${ARCHIVE})
  set(file ${ARCHIVE})
else()
  set(command nm -D --defined-only ${LIBRARY})
  set(file ${LIBRARY})
endif()
execute_process(COMMAND ${command} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${file}")
endif()
string(REPLACE ";" "," symbols "${symbols}")
string(REPLACE "\n" ";" lines "${symbols}")
set(exported "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-f]+ [A-Za-z] ([^@]+)")
    string(STRIP "${CMAKE_MATCH_1}" name)
    if(name MATCHES "^korvo_[a-z0-9_]+$")
      list(APPEND exported ${name})
    elseif(ARCHIVE AND name MATCHES "^(_Z(TI|TS|TV|TT|GV)?Z?(N[KVr]*)?(St|9__gnu_cxx)|_ZT[IS]F)")
      # the C++ runtime's: a mangled name in namespace std (or __gnu_cxx), or
      # the type information of a function type that clang emits alike
      # wherever the type is used
    elseif(ARCHIVE OR NOT name STREQUAL "KORVO_0")
      message(FATAL_ERROR "defined beside the API in ${file}: ${name}")
    endif()
  endif()
endforeach()
list(SORT declared)
list(SORT exported)
list(REMOVE_DUPLICATES exported)
if(NOT declared STREQUAL exported)
  message(FATAL_ERROR "defined: ${exported}\ndeclared: ${declared}")
endif()
message(STATUS "${file} defines exactly the ${declared_count} functions of the header")
