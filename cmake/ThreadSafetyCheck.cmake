# The lock rules (platform/rtl/Mutex.h) are checked by clang while it compiles
# (-Wthread-safety -Wthread-safety-beta, top CMakeLists.txt); with XAR_WERROR a
# broken rule fails the build at its file:line. These tests show that it does:
# each fault planted in cmake/checks/thread_safety_must_fail.cc must fail a
# unit test's compile naming the planted line, and the file without faults
# must compile.
if(XAR_BUILD_TESTS AND XAR_WERROR AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_xar_ts_source ${PROJECT_SOURCE_DIR}/cmake/checks/thread_safety_must_fail.cc)
  set(_xar_ts_check ${PROJECT_SOURCE_DIR}/cmake/WarningCheck.cmake)
  foreach(plant IN ITEMS GUARD REQUIRES DOUBLE_LOCK ORDER)
    string(TOLOWER ${plant} name)
    add_test(NAME thread_safety_must_fail_${name}
      COMMAND ${CMAKE_COMMAND} -DMODE=fail -DDEFINE=XAR_PLANT_${plant} -DTAG=${plant}
        "-DEXPECT=Werror,-Wthread-safety"
        -DCOMMANDS=${PROJECT_BINARY_DIR}/compile_commands.json -DSOURCE=${_xar_ts_source}
        -DOBJECT=${PROJECT_BINARY_DIR}/thread_safety_${name}.o -P ${_xar_ts_check})
    set_tests_properties(thread_safety_must_fail_${name} PROPERTIES LABELS unit TIMEOUT 120)
  endforeach()
  add_test(NAME thread_safety_must_pass
    COMMAND ${CMAKE_COMMAND} -DMODE=pass
      -DCOMMANDS=${PROJECT_BINARY_DIR}/compile_commands.json -DSOURCE=${_xar_ts_source}
      -DOBJECT=${PROJECT_BINARY_DIR}/thread_safety_pass.o -P ${_xar_ts_check})
  set_tests_properties(thread_safety_must_pass PROPERTIES LABELS unit TIMEOUT 120)
endif()
