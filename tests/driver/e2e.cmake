# End-to-end tests of the korvo program (label "e2e"). The refusals need no
# sound; the playback tests start a PulseAudio server of their own and run
# one at a time, so that no other test competes with the real-time audio.
if(NOT WIN32 AND KORVO_AUDIO)
  add_library(korvo_e2e_support STATIC e2e_support.cpp e2e_job.cpp e2e_screen.cpp)
  target_link_libraries(korvo_e2e_support PUBLIC korvo_test_support korvo_kobbuild util)
  target_compile_definitions(korvo_e2e_support PRIVATE KORVO_BINARY="$<TARGET_FILE:korvo>"
    KORVO_LSAN_SUPPRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
  add_dependencies(korvo_e2e_support korvo)
  korvo_warnings(korvo_e2e_support)

  foreach(name korvo playback display)
    add_executable(test_e2e_${name} e2e_${name}_test.cpp)
    target_link_libraries(test_e2e_${name} PRIVATE korvo_e2e_support korvo_driver
      GTest::gtest GTest::gtest_main)
    target_include_directories(test_e2e_${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
    korvo_warnings(test_e2e_${name})
  endforeach()
  # The manual pages against each program's --help, in the same program.
  target_sources(test_e2e_korvo PRIVATE e2e_man_pages_test.cpp)
  target_compile_definitions(test_e2e_korvo PRIVATE
    KORVO_MAN_DIR="${PROJECT_SOURCE_DIR}/docs/man")
  foreach(program korvo korvo-render korvo-info)
    string(TOUPPER "${program}" macro)
    string(REPLACE "-" "_" macro "${macro}")
    if(TARGET ${program})
      target_compile_definitions(test_e2e_korvo PRIVATE
        ${macro}_PROGRAM="$<TARGET_FILE:${program}>")
      add_dependencies(test_e2e_korvo ${program})
    else()
      target_compile_definitions(test_e2e_korvo PRIVATE ${macro}_PROGRAM=nullptr)
    endif()
  endforeach()
  gtest_discover_tests(test_e2e_korvo WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 120)
  gtest_discover_tests(test_e2e_display WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 180)
  gtest_discover_tests(test_e2e_playback WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 180)

  # korvo playing a VGM log; the display's test plays one too.
  find_package(ZLIB REQUIRED)
  target_include_directories(test_e2e_display PRIVATE ${PROJECT_SOURCE_DIR}/tests/vgm)
  target_link_libraries(test_e2e_display PRIVATE korvo_fmchip ZLIB::ZLIB)
  add_executable(test_e2e_vgm e2e_vgm_test.cpp)
  target_link_libraries(test_e2e_vgm PRIVATE korvo_e2e_support korvo_engine ZLIB::ZLIB
    GTest::gtest GTest::gtest_main)
  target_include_directories(test_e2e_vgm PRIVATE ${PROJECT_SOURCE_DIR}/tests/vgm)
  korvo_warnings(test_e2e_vgm)
  gtest_discover_tests(test_e2e_vgm WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e RUN_SERIAL TRUE TIMEOUT 180)

  # korvo under load (label "load"): a minute of the longest example with
  # every core busy, in the optimised build only, where the timing is real.
  if(NOT KORVO_SANITIZE)
    add_executable(test_e2e_load e2e_load_test.cpp)
    target_link_libraries(test_e2e_load PRIVATE korvo_e2e_support korvo_driver
      GTest::gtest GTest::gtest_main)
    target_compile_definitions(test_e2e_load PRIVATE KORVO_EXAMPLES="${PROJECT_SOURCE_DIR}/examples")
    korvo_warnings(test_e2e_load)
    gtest_discover_tests(test_e2e_load WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60 PROPERTIES LABELS load RUN_SERIAL TRUE TIMEOUT 900)
  endif()

  # Measures CPU use, key latency and underruns of a ten-second playback;
  # run by hand, it is no test.
  add_executable(korvo_e2e_measure e2e_measure.cpp)
  target_link_libraries(korvo_e2e_measure PRIVATE korvo_e2e_support)
  korvo_warnings(korvo_e2e_measure)
endif()
