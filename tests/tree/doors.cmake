# Each folder of src/ and tools/ is entered through one header, named after
# the folder (src/player/player.h); the public header include/korvo.h is the
# library's, and the only one the front ends in tools/ and gst/ may include
# of the tree outside their own folders. This check (cmake -DROOT=<tree> -P doors.cmake) fails on a quoted
# include that reaches past another folder's door. A test folder may see the
# inside of the folder it mirrors (tests/fmchip of src/fmchip, tests/tools of
# tools/), and test-only code under tests/ may be shared by tests, benchmarks
# and fuzz harnesses.
cmake_minimum_required(VERSION 3.20)

# Every header of the tree, by its file name.
file(GLOB_RECURSE headers RELATIVE "${ROOT}"
  "${ROOT}/src/*.h" "${ROOT}/tools/*.h" "${ROOT}/gst/*.h" "${ROOT}/include/*.h"
  "${ROOT}/tests/*.h" "${ROOT}/bench/*.h" "${ROOT}/fuzz/*.h")
foreach(header IN LISTS headers)
  get_filename_component(name "${header}" NAME)
  get_filename_component(folder "${header}" DIRECTORY)
  list(APPEND "where_${name}" "${folder}")
endforeach()

# allowed(FROM TO NAME OUT): may a file in folder FROM include header NAME of
# folder TO?
function(allowed from to name out)
  set(${out} TRUE PARENT_SCOPE)
  if(from STREQUAL to OR to STREQUAL "include")
    return()
  endif()
  get_filename_component(to_leaf "${to}" NAME)
  # The front ends (the tools, the GStreamer plugin) are on the public
  # header alone: no door of src/ is theirs to open.
  if(from MATCHES "^(tools|gst)(/|$)" AND to MATCHES "^src(/|$)")
    set(${out} FALSE PARENT_SCOPE)
    return()
  endif()
  if(name STREQUAL "${to_leaf}.h" AND to MATCHES "^(src|tools)/[^/]+$")
    return()  # the folder's door
  endif()
  if(to MATCHES "^tests(/|$)" AND from MATCHES "^(tests|bench|fuzz)(/|$)")
    return()  # test-only code
  endif()
  string(REGEX REPLACE "^tests/" "" mirrored "${from}")
  if(from MATCHES "^tests/" AND (to STREQUAL "src/${mirrored}" OR to MATCHES "^${mirrored}(/|$)"))
    return()  # a subsystem's own tests
  endif()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE "${ROOT}"
  "${ROOT}/src/*.[ch]" "${ROOT}/src/*.cpp" "${ROOT}/tools/*.[ch]" "${ROOT}/tools/*.cpp"
  "${ROOT}/gst/*.[ch]" "${ROOT}/tests/*.[ch]" "${ROOT}/tests/*.cpp"
  "${ROOT}/bench/*.cpp" "${ROOT}/fuzz/*.cpp")
set(faults "")
foreach(source IN LISTS sources)
  get_filename_component(from "${source}" DIRECTORY)
  file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
    get_filename_component(name "${included}" NAME)
    set(folders ${where_${name}})
    if(NOT folders OR "${from}" IN_LIST folders)
      continue()  # a system header, or one of the folder's own
    endif()
    list(GET folders 0 to)
    allowed("${from}" "${to}" "${name}" ok)
    if(NOT ok)
      string(APPEND faults "  ${source} includes ${to}/${name}, past the door of ${to}\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes that bypass a folder's door:\n${faults}")
endif()
