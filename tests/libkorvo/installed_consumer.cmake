# Installs the build tree into a fresh prefix with cmake --install, then
# configures, builds and runs the consumer project against that prefix,
# finding the library through pkg-config only. The consumer project also
# builds the C example of README.md, which must write the song's samples.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE pc_files ${prefix}/*/korvo.pc)
list(LENGTH pc_files found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "korvo.pc not installed (found: ${pc_files})")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
foreach(part include/korvo.h)
  if(NOT EXISTS ${prefix}/${part})
    message(FATAL_ERROR "${part} not installed")
  endif()
endforeach()
file(GLOB static_lib ${lib_dir}/libkorvo.a)
file(GLOB shared_lib ${lib_dir}/libkorvo.so.*)
if(NOT static_lib OR NOT shared_lib)
  message(FATAL_ERROR "libraries not installed in ${lib_dir}")
endif()

# The README's example: the ```c block after the line that names this test.
file(READ ${README} readme)
string(FIND "${readme}" "<!-- the installed-consumer test builds this block" marker)
if(marker LESS 0)
  message(FATAL_ERROR "README.md has no example marked for this test")
endif()
string(SUBSTRING "${readme}" ${marker} -1 readme)
string(FIND "${readme}" "```c\n" open)
string(FIND "${readme}" "\n```\n" close)
if(open LESS 0 OR close LESS open)
  message(FATAL_ERROR "README.md: no ```c block after the example's marker")
endif()
math(EXPR first "${open} + 5")
math(EXPR length "${close} + 1 - ${first}")
string(SUBSTRING "${readme}" ${first} ${length} example)
file(WRITE ${WORK_DIR}/kob2raw.c "${example}")

run("configure" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} PKG_CONFIG_LIBDIR=${pc_dir}
    ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DREADME_EXAMPLE=${WORK_DIR}/kob2raw.c)
run("build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run("run" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${WORK_DIR}/build/consumer ${EXAMPLE})
message(STATUS "${run_output}")
if(NOT run_output MATCHES ": ([0-9]+) samples \\(duration ([0-9]+)\\)")
  message(FATAL_ERROR "unexpected output: ${run_output}")
endif()
set(samples ${CMAKE_MATCH_1})

# The example writes exactly those samples, two bytes each.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir}
                ${WORK_DIR}/build/readme_example ${EXAMPLE}
                RESULT_VARIABLE status OUTPUT_FILE ${WORK_DIR}/example.raw ERROR_VARIABLE err)
file(SIZE ${WORK_DIR}/example.raw bytes)
math(EXPR expected "${samples} * 2")
if(NOT status EQUAL 0 OR NOT bytes EQUAL expected)
  message(FATAL_ERROR "README example: status ${status}, ${bytes} bytes, not ${expected}\n${err}")
endif()
message(STATUS "README example wrote ${samples} samples")
