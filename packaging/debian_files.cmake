# The files Debian asks of every package, made at build time:
#   -DMODE=copyright -DLICENSE=... -DOUTPUT=...  the machine-readable
#     copyright file (DEP-5) written from the project's LICENSE;
#   -DMODE=gzip -DINPUT=... -DOUTPUT=...  INPUT compressed as Debian
#     wants changelogs and manual pages: gzip -9, no name or time inside.
cmake_policy(VERSION 3.20)
if(MODE STREQUAL "gzip")
  execute_process(COMMAND gzip -9 -n -c ${INPUT} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${INPUT} failed: ${status}")
  endif()
  file(RENAME ${OUTPUT}.tmp ${OUTPUT})
  return()
endif()
if(NOT MODE STREQUAL "copyright")
  message(FATAL_ERROR "debian_files.cmake: unknown MODE '${MODE}'")
endif()

# LICENSE is the MIT licence (Debian's name: Expat): its title, a blank
# line, the copyright line, then the text. Another licence needs its own
# short name here, so anything else stops the build.
file(READ ${LICENSE} whole)
if(NOT whole MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n(.*)$")
  message(FATAL_ERROR "${LICENSE}: not the MIT licence with its copyright line; "
                      "packaging/debian_files.cmake must learn the licence's Debian name")
endif()
set(holder ${CMAKE_MATCH_1})
set(body "${CMAKE_MATCH_2}")

set(out "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
string(APPEND out "Upstream-Name: korvo\n\nFiles: *\nCopyright: ${holder}\nLicense: Expat\n")
# The text indented by one blank, each blank line between paragraphs a " .".
string(STRIP "${body}" body)
string(REPLACE "\n\n" "\n.\n" body "${body}")
string(REPLACE "\n" "\n " body "${body}")
string(APPEND out " ${body}\n")
file(WRITE ${OUTPUT} "${out}")
