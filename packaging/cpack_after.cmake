# Run by CPack after packing, to give two packages' control data what CPack
# has no variables for; each is unpacked, mended and packed again with
# dpkg-deb:
# - gstreamer1.0-korvo gets the fields that Debian's GStreamer plugin
#   packages carry (Gstreamer-Version, -Elements, -Decoders, ...), through
#   which desktops find the package that plays a file type. The values are
#   what the packed plugin itself says (gst-inspect-1.0
#   --print-plugin-auto-install-info), as Debian's own packaging helper
#   reads them.
# - libkorvo0 runs ldconfig by the C library's trigger, as Debian's shared
#   library packages do, in place of the postinst and postrm that CPack
#   writes to call it.
cmake_policy(VERSION 3.20)
find_program(DPKG_DEB dpkg-deb REQUIRED)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${out}${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# gstreamer_fields(TREE): the GStreamer fields into TREE/DEBIAN/control.
function(gstreamer_fields tree)
  find_program(GST_INSPECT gst-inspect-1.0)
  if(NOT GST_INSPECT)
    message(FATAL_ERROR "gstreamer1.0-korvo's fields need gst-inspect-1.0 (gstreamer1.0-tools)")
  endif()
  file(GLOB_RECURSE plugin ${tree}/usr/*/libgstkorvo.so)
  if(NOT plugin)
    message(FATAL_ERROR "${tree}: no libgstkorvo.so")
  endif()
  # A registry of its own and no system plugins: only this plugin is read.
  run(${CMAKE_COMMAND} -E env GST_REGISTRY=${tree}/../registry.bin GST_PLUGIN_SYSTEM_PATH=
      ${GST_INSPECT} --print-plugin-auto-install-info ${plugin})
  string(REPLACE "\n" ";" lines "${run_output}")
  foreach(kind element decoder encoder urisource urisink)
    set(${kind} "")
  endforeach()
  foreach(line ${lines})
    if(line MATCHES "^(element|decoder|encoder|urisource|urisink)-(.+)$")
      list(APPEND ${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
  if(NOT element OR NOT decoder)
    message(FATAL_ERROR "${plugin}: no elements or decoders in:\n${run_output}")
  endif()
  set(fields "Gstreamer-Version: ${CPACK_KORVO_GST_VERSION}\n")
  # Names are listed with commas, caps (which hold commas) with semicolons.
  macro(add_field field kind separator)
    if(${kind})
      list(SORT ${kind})
      list(JOIN ${kind} "${separator}" value)
      string(APPEND fields "Gstreamer-${field}: ${value}\n")
    endif()
  endmacro()
  add_field(Elements element ", ")
  add_field(Decoders decoder "; ")
  add_field(Encoders encoder "; ")
  add_field(Uri-Sources urisource ", ")
  add_field(Uri-Sinks urisink ", ")
  file(READ ${tree}/DEBIAN/control control)
  string(FIND "${control}" "\nDescription:" at)
  if(at LESS 0)
    message(FATAL_ERROR "${tree}: no Description in its control file")
  endif()
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${control}" 0 ${at} head)
  string(SUBSTRING "${control}" ${at} -1 tail)
  file(WRITE ${tree}/DEBIAN/control "${head}${fields}${tail}")
endfunction()

# ldconfig_trigger(TREE): the trigger in place of CPack's maintainer scripts,
# once it is sure that they do nothing else.
function(ldconfig_trigger tree)
  set(allowed "#!/bin/sh" "set -e" "if [ \"$1\" = \"configure\" ]\; then"
              "if [ \"$1\" = \"remove\" ]\; then" "ldconfig" "fi")
  foreach(script postinst postrm)
    file(STRINGS ${tree}/DEBIAN/${script} lines)
    foreach(line ${lines})
      string(STRIP "${line}" line)
      if(NOT line IN_LIST allowed)
        message(FATAL_ERROR "${tree}/DEBIAN/${script} does more than call ldconfig: ${line}")
      endif()
    endforeach()
    file(REMOVE ${tree}/DEBIAN/${script})
  endforeach()
  file(WRITE ${tree}/DEBIAN/triggers "activate-noawait ldconfig\n")
endfunction()

foreach(deb ${CPACK_PACKAGE_FILES})
  get_filename_component(name ${deb} NAME)
  if(name MATCHES "^gstreamer1\\.0-korvo_")
    set(mend gstreamer_fields)
  elseif(name MATCHES "^libkorvo0_")
    set(mend ldconfig_trigger)
  else()
    continue()
  endif()
  get_filename_component(work ${deb} DIRECTORY)
  set(work ${work}/mend-${name})
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  run(${DPKG_DEB} --raw-extract ${deb} ${work}/tree)
  cmake_language(CALL ${mend} ${work}/tree)
  run(${DPKG_DEB} --root-owner-group -Zxz --build ${work}/tree ${deb})
  file(REMOVE_RECURSE ${work})
endforeach()
