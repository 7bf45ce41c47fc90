# Warnings fail the build: with XAR_WERROR a test source holding one warning
# must not compile with a test's command line, and the same source without it
# must. The command line is the one the build uses for a unit test
# (compile_commands.json), so flags added later are checked too.
#
# Run as a script (cmake -DMODE=fail|pass -DCOMMANDS=... -DSOURCE=... -DOBJECT=... -P)
# it compiles SOURCE and reports.
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${COMMANDS}" commands)
  string(JSON count LENGTH "${commands}")
  math(EXPR last "${count} - 1")
  set(command "")
  foreach(i RANGE ${last})
    string(JSON file GET "${commands}" ${i} file)
    if(file MATCHES "/tests/[^/]+_test\\.cc$")
      string(JSON command GET "${commands}" ${i} command)
      string(JSON directory GET "${commands}" ${i} directory)
      break()
    endif()
  endforeach()
  if(command STREQUAL "")
    message(FATAL_ERROR "no unit test source in ${COMMANDS}")
  endif()
  separate_arguments(args UNIX_COMMAND "${command}")
  # The test's source and object become the check's.
  list(FIND args "-o" at_o)
  list(FIND args "-c" at_c)
  if(at_o LESS 0 OR at_c LESS 0)
    message(FATAL_ERROR "no -o or -c in: ${command}")
  endif()
  math(EXPR at_o "${at_o} + 1")
  math(EXPR at_c "${at_c} + 1")
  list(REMOVE_AT args ${at_o})
  list(INSERT args ${at_o} "${OBJECT}")
  list(REMOVE_AT args ${at_c})
  list(INSERT args ${at_c} "${SOURCE}")
  if(MODE STREQUAL "pass")
    list(INSERT args 1 -DXAR_WITHOUT_WARNING)
  endif()
  file(REMOVE "${OBJECT}")
  execute_process(COMMAND ${args} WORKING_DIRECTORY "${directory}" RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(MODE STREQUAL "pass")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "the source without its warning does not compile:\n${out}")
    endif()
  elseif(rc EQUAL 0)
    message(FATAL_ERROR "a warning in a test did not fail its compile:\n${out}")
  elseif(NOT out MATCHES "Werror[=,]-?W?dangling-else")
    message(FATAL_ERROR "the compile failed, but not on the warning:\n${out}")
  endif()
  return()
endif()

if(XAR_BUILD_TESTS AND XAR_WERROR)
  foreach(mode IN ITEMS fail pass)
    add_test(NAME warning_check_must_${mode}
      COMMAND ${CMAKE_COMMAND} -DMODE=${mode}
        -DCOMMANDS=${PROJECT_BINARY_DIR}/compile_commands.json
        -DSOURCE=${PROJECT_SOURCE_DIR}/cmake/checks/warning_must_fail.cc
        -DOBJECT=${PROJECT_BINARY_DIR}/warning_check_${mode}.o
        -P ${CMAKE_CURRENT_LIST_DIR}/WarningCheck.cmake)
    set_tests_properties(warning_check_must_${mode} PROPERTIES LABELS unit TIMEOUT 120)
  endforeach()
endif()
