# Makes the internal names of libkorvo's joined object local (cmake
# -DINPUT=<joined.o> -DOUTPUT=<local.o> -DNM=<nm> -DOBJCOPY=<objcopy> -P
# localize.cmake). Every symbol of the library but the korvo_* calls is
# hidden, and hidden symbols become local. Two kinds need a step first:
# - GCC gives inline variables (the chip's tables) a "unique" binding,
#   which objcopy does not localize; they are made weak before.
# - Section groups go: a group whose signature became local would be
#   dropped for a program's own copy of the same inline function, leaving
#   our local references pointing into a discarded section.
execute_process(COMMAND ${NM} --defined-only ${INPUT}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${INPUT}")
endif()
string(REPLACE ";" "," symbols "${symbols}")
string(REPLACE "\n" ";" lines "${symbols}")
set(weaken "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-f]+ u (.+)$")
    list(APPEND weaken "--weaken-symbol=${CMAKE_MATCH_1}")
  endif()
endforeach()
# Two passes: objcopy localizes before it weakens within one.
execute_process(COMMAND ${OBJCOPY} ${weaken} ${INPUT} ${OUTPUT}.weak RESULT_VARIABLE status)
if(status EQUAL 0)
  execute_process(COMMAND ${OBJCOPY} --localize-hidden --remove-section=.group ${OUTPUT}.weak
                          ${OUTPUT}
    RESULT_VARIABLE status)
endif()
file(REMOVE ${OUTPUT}.weak)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objcopy failed on ${INPUT}")
endif()
