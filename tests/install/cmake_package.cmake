# Installs the build in BUILD_DIR with cmake --install into a prefix, moves
# the installed tree elsewhere, and builds the consumer project in
# cmake_consumer against it through find_package(korvo) alone: the program
# must write korvo-render's samples of the example.
file(REMOVE_RECURSE ${WORK_DIR})
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed)
file(RENAME ${WORK_DIR}/installed ${WORK_DIR}/moved)
set(prefix ${WORK_DIR}/moved)
file(GLOB_RECURSE configs ${prefix}/korvoConfig.cmake)
if(NOT configs)
  message(FATAL_ERROR "no korvoConfig.cmake installed under ${prefix}")
endif()
run("configure" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER})
run("build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

file(GLOB_RECURSE libraries ${prefix}/libkorvo.so.*)
list(GET libraries 0 library)
get_filename_component(library_dir ${library} DIRECTORY)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${library_dir}
                ${WORK_DIR}/build/kob2pcm ${EXAMPLE}
                OUTPUT_FILE ${WORK_DIR}/consumer.raw RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the consumer failed (${status}): ${err}")
endif()
execute_process(COMMAND ${RENDER} ${EXAMPLE} - OUTPUT_FILE ${WORK_DIR}/render.raw RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "korvo-render failed (${status})")
endif()
file(SIZE ${WORK_DIR}/render.raw bytes)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/consumer.raw ${WORK_DIR}/render.raw
                RESULT_VARIABLE differ)
if(differ OR bytes EQUAL 0)
  message(FATAL_ERROR "the consumer's samples are not korvo-render's (${bytes} bytes)")
endif()
message(STATUS "find_package(korvo) from a moved prefix: ${bytes} bytes as korvo-render's")
file(REMOVE_RECURSE ${WORK_DIR})
