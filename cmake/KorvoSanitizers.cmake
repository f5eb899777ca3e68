# Sanitizer builds: KORVO_SANITIZE is passed to -fsanitize for every target.
# Undefined behaviour halts at the first report so that CTest sees a failure.
# The debug information is the line tables (-g1, after the build type's -g):
# enough for every frame of a report to name its function, file and line,
# and far quicker to compile than the full -g.
if(KORVO_SANITIZE)
  add_compile_options(-fsanitize=${KORVO_SANITIZE} -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=${KORVO_SANITIZE})
  if(KORVO_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=all)
  endif()
endif()

# The fuzzing build instruments every library for coverage and runs it under
# AddressSanitizer and UndefinedBehaviorSanitizer; only the harness itself
# links libFuzzer's main.
if(KORVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KORVO_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=all -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=address,undefined)
endif()
