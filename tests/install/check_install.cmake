# Installs the build in BUILD_DIR into PREFIX and checks what a package
# holds: the programs (stripped in a release build), the manual pages of
# the programs built (docs/man; the manual page test checks that each
# program has one) with one release date, the licence, the example songs, the desktop entry, the
# file types and the CMake package; and not the files that only the Debian
# packages hold (their copyright and changelog).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(programs korvo)
if(TOOLS)
  list(APPEND programs korvo-render korvo-info)
endif()
set(expected share/doc/korvo/LICENSE share/korvo/examples/canon.kob
    share/korvo/examples/greensleeves.kob share/korvo/examples/mountain_king.kob
    share/applications/korvo.desktop share/mime/packages/korvo.xml)
foreach(program ${programs})
  list(APPEND expected bin/${program})
  if(EXISTS ${SOURCE_DIR}/docs/man/${program}.1)
    list(APPEND expected share/man/man1/${program}.1)
  endif()
endforeach()
if(NOT EXISTS ${SOURCE_DIR}/docs/man/korvo.1)
  message(FATAL_ERROR "no docs/man/korvo.1 in ${SOURCE_DIR}")
endif()
foreach(path ${expected})
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
# The installed pages carry one date, the release's (YYYY-MM-DD), and the
# version the programs print.
set(dates "")
file(GLOB pages ${PREFIX}/share/man/man1/*.1)
foreach(page ${pages})
  file(STRINGS ${page} title LIMIT_COUNT 1)
  if(NOT title MATCHES "^\\.TH [^ ]+ 1 \"([0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9])\" \"korvo ${VERSION}\" ")
    message(FATAL_ERROR "${page}: no release date and version \"korvo ${VERSION}\" in '${title}'")
  endif()
  list(APPEND dates ${CMAKE_MATCH_1})
endforeach()
list(REMOVE_DUPLICATES dates)
list(LENGTH dates date_count)
if(NOT date_count EQUAL 1)
  message(FATAL_ERROR "the manual pages' dates differ, or there are none: '${dates}'")
endif()
file(GLOB_RECURSE config ${PREFIX}/korvoConfig.cmake)
file(GLOB debian_only ${PREFIX}/share/doc/*/copyright ${PREFIX}/share/doc/*/changelog.Debian.gz)
if(NOT config OR debian_only)
  message(FATAL_ERROR "CMake package: '${config}'; Debian's files, which belong in the packages "
                      "alone: '${debian_only}'")
endif()

# A stripped program has no symbol table section.
if(BUILD_TYPE STREQUAL "Release" AND READELF)
  foreach(program ${programs})
    execute_process(COMMAND ${READELF} -S ${PREFIX}/bin/${program} OUTPUT_VARIABLE sections)
    if(sections MATCHES "\\.symtab")
      message(FATAL_ERROR "bin/${program} is not stripped")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${PREFIX})
