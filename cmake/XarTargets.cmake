# xar_library(<target> [DEPS <libs>...])
# Builds every *.cc of the calling folder into a static library; tests/*_test.cc
# become the unit-test executable <target>_tests (label "unit") and
# tests/*_itest.cc the integration-test executable <target>_itests (label "integration").
function(xar_library target)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
  if(XAR_BUILD_TESTS)
    xar_tests(${target}_tests unit "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cc" ${target} ${A_TEST_DEPS})
    xar_tests(${target}_itests integration "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_itest.cc" ${target} ${A_TEST_DEPS})
  endif()
endfunction()

function(xar_tests exe label pattern)
  file(GLOB tests CONFIGURE_DEPENDS ${pattern})
  if(NOT tests)
    return()
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_support.cc)
  add_executable(${exe} ${tests} ${support})
  target_link_libraries(${exe} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${exe} PRIVATE
    XAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}" XAR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT 300)
endfunction()

# xar_fuzz_target(<name> <sources>... LIBS <libs>...)
# A libFuzzer executable <name> from sources of the calling fuzz/ folder.
# Its seed corpus is fuzz/corpus/<name>/; the list of targets with their
# corpora is written to fuzz-targets.txt in the build folder for `make fuzz`.
# Without XAR_FUZZ (the test builds) the same sources link instead into
# <name>_replay (cmake/fuzz/Replay.cc), and the unit test <name>_replay runs
# the seed corpus through it once.
function(xar_fuzz_target name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  if(NOT XAR_FUZZ)
    if(NOT TARGET xar_fuzz_replay)
      add_library(xar_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/cmake/fuzz/Replay.cc)
    endif()
    add_executable(${name}_replay ${A_UNPARSED_ARGUMENTS})
    target_link_libraries(${name}_replay PRIVATE ${A_LIBS} xar_fuzz_replay)
    # libFuzzer's FuzzedDataProvider.h is header-only and comes with clang;
    # copied alone, since clang's other headers there do not suit g++.
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      file(GLOB _xar_provider /usr/lib/llvm-*/lib/clang/*/include/fuzzer/FuzzedDataProvider.h)
      if(NOT _xar_provider)
        message(FATAL_ERROR "fuzzer/FuzzedDataProvider.h not found: install clang (scripts/install-deps.sh)")
      endif()
      list(GET _xar_provider 0 _xar_provider)
      configure_file(${_xar_provider} ${PROJECT_BINARY_DIR}/fuzzer-include/fuzzer/FuzzedDataProvider.h COPYONLY)
      target_include_directories(${name}_replay SYSTEM PRIVATE ${PROJECT_BINARY_DIR}/fuzzer-include)
    endif()
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    set_tests_properties(${name}_replay PROPERTIES LABELS unit TIMEOUT 120)
    return()
  endif()
  add_executable(${name} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY XAR_FUZZ_TARGETS
    "${name} $<TARGET_FILE:${name}> ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
endfunction()

# Writes the list xar_fuzz_target gathered; called once at the end of the top folder.
function(xar_fuzz_write_list)
  get_property(targets GLOBAL PROPERTY XAR_FUZZ_TARGETS)
  list(JOIN targets "\n" lines)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzz-targets.txt CONTENT "${lines}\n")
endfunction()
