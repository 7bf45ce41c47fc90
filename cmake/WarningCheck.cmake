# Warnings fail the build: with XAR_WERROR a test source holding one warning
# must not compile with a test's command line, and the same source without it
# must. The command line is the one the build uses for a unit test
# (compile_commands.json), so flags added later are checked too.
#
# Run as a script (cmake -DMODE=fail|pass -DCOMMANDS=... -DSOURCE=... -DOBJECT=...
# [-DDEFINE=NAME] [-DEXPECT=regex] [-DTAG=NAME] -P) it compiles SOURCE, with
# -DNAME when DEFINE is given, and reports. A failing compile must print
# EXPECT (the warning's flag) and, with TAG, name the line of SOURCE marked
# "plant: TAG".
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
  if(DEFINE)
    list(INSERT args 1 -D${DEFINE})
  endif()
  if(NOT EXPECT)
    set(EXPECT "Werror[=,]-?W?unused-variable")
  endif()
  set(named "")
  if(TAG)
    file(STRINGS "${SOURCE}" lines)
    set(n 0)
    foreach(line IN LISTS lines)
      math(EXPR n "${n} + 1")
      if(line MATCHES "// plant: ${TAG}$")
        get_filename_component(name "${SOURCE}" NAME)
        set(named "${name}:${n}:[0-9]+: error: ")
        break()
      endif()
    endforeach()
    if(named STREQUAL "")
      message(FATAL_ERROR "no line marked 'plant: ${TAG}' in ${SOURCE}")
    endif()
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
  elseif(NOT out MATCHES "${EXPECT}")
    message(FATAL_ERROR "the compile failed, but not on the warning:\n${out}")
  elseif(NOT out MATCHES "${named}")
    message(FATAL_ERROR "the compile failed on the warning, but not at the line marked '${TAG}':\n${out}")
  endif()
  return()
endif()

if(XAR_BUILD_TESTS AND XAR_WERROR)
  foreach(mode IN ITEMS fail pass)
    set(define "")
    if(mode STREQUAL "pass")
      set(define -DDEFINE=XAR_WITHOUT_WARNING)
    endif()
    add_test(NAME warning_check_must_${mode}
      COMMAND ${CMAKE_COMMAND} -DMODE=${mode} ${define}
        -DCOMMANDS=${PROJECT_BINARY_DIR}/compile_commands.json
        -DSOURCE=${PROJECT_SOURCE_DIR}/cmake/checks/warning_must_fail.cc
        -DOBJECT=${PROJECT_BINARY_DIR}/warning_check_${mode}.o
        -P ${CMAKE_CURRENT_LIST_DIR}/WarningCheck.cmake)
    set_tests_properties(warning_check_must_${mode} PROPERTIES LABELS unit TIMEOUT 120)
  endforeach()
endif()
