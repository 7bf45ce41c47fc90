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
function(xar_fuzz_target name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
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
