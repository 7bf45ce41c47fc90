# The clang -Wthread-safety syntax pass over the project's sources, with the
# flags of this build's compile_commands.json, and its own check: a source
# writing a guarded member without its lock must be rejected, its locked twin
# accepted.
find_program(XAR_CLANGXX NAMES clang++ clang++-14)
if(XAR_BUILD_TESTS AND XAR_CLANGXX)
  set(_xar_ts ${PROJECT_SOURCE_DIR}/scripts/thread_safety.py)
  set(_xar_ts_check ${PROJECT_SOURCE_DIR}/cmake/checks/thread_safety_must_fail.cc)
  add_test(NAME thread_safety
    COMMAND /usr/bin/python3 ${_xar_ts} --source ${PROJECT_SOURCE_DIR} --build ${PROJECT_BINARY_DIR} --jobs 4)
  add_test(NAME thread_safety_rejects_unlocked
    COMMAND /usr/bin/python3 ${_xar_ts} --source ${PROJECT_SOURCE_DIR} --build ${PROJECT_BINARY_DIR} --expect-fail ${_xar_ts_check})
  add_test(NAME thread_safety_accepts_locked
    COMMAND /usr/bin/python3 ${_xar_ts} --source ${PROJECT_SOURCE_DIR} --build ${PROJECT_BINARY_DIR} --expect-pass ${_xar_ts_check}
      --define XAR_TAKE_LOCK)
  set_tests_properties(thread_safety thread_safety_rejects_unlocked thread_safety_accepts_locked
    PROPERTIES LABELS check TIMEOUT 600 ENVIRONMENT XAR_CLANGXX=${XAR_CLANGXX})
  # The whole pass runs four compilers of its own.
  set_tests_properties(thread_safety PROPERTIES PROCESSORS 4)
endif()
