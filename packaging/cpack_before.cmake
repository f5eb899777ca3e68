# Run by CPack once every component is installed into its staging folder,
# before any package is packed.
cmake_policy(VERSION 3.20)

# The newest changelog entry is the packages' version: a new version in
# korvo.h needs its entry in packaging/changelog first.
if(NOT CPACK_KORVO_CHANGELOG_VERSION STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "packaging/changelog's newest entry is ${CPACK_KORVO_CHANGELOG_VERSION}, "
                      "korvo.h says ${CPACK_PACKAGE_VERSION}: add an entry for it")
endif()

# Manual pages are shipped compressed with gzip -9, without a name or a
# time inside (as dh_compress does).
file(GLOB_RECURSE staged LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*)
list(FILTER staged INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
if(NOT staged)
  message(FATAL_ERROR "no manual pages in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(page ${staged})
  execute_process(COMMAND gzip -9 -n -f ${page} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed: ${status}")
  endif()
endforeach()
