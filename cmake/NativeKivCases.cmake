# native_kiv_add_cases(TARGET [LABELS label...] [TEST_PREFIX prefix] [NO_TRANSCRIPT])
#
# Registers every case of the suite executable TARGET with CTest, one test
# per case, named as the case and running only that case. The names come
# from the built executable's own listing, taken after each link, so the
# tests always match the case table that was built. LABELS default to
# native_kiv. The tests run with NATIVE_KIV_TRANSCRIPT=1, so that a failing
# case's record ends with the transcript of its kiv runs; NO_TRANSCRIPT
# leaves that to the environment ctest runs in.
function(native_kiv_add_cases target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_TRANSCRIPT" "TEST_PREFIX" "LABELS")
  if(NOT arg_LABELS)
    set(arg_LABELS native_kiv)
  endif()

  # A ;-list would split the command's argument; commas carry it instead.
  list(JOIN arg_LABELS "," labels)

  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases")
  if(multi_config)
    set(cases_file "${base}-$<CONFIG>.cmake")
  else()
    set(cases_file "${base}.cmake")
  endif()

  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
            "-DNATIVE_KIV_SUITE=$<TARGET_FILE:${target}>"
            "-DNATIVE_KIV_CASES_FILE=${cases_file}"
            "-DNATIVE_KIV_TEST_PREFIX=${arg_TEST_PREFIX}"
            "-DNATIVE_KIV_LABELS=${labels}"
            "-DNATIVE_KIV_TRANSCRIPT=$<NOT:$<BOOL:${arg_NO_TRANSCRIPT}>>"
            -P "${NATIVE_KIV_LIST_CASES_SCRIPT}"
    COMMENT "Registering the cases of ${target} with CTest"
    VERBATIM)
  # A changed registration script relinks the suite, which registers again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${NATIVE_KIV_LIST_CASES_SCRIPT}")

  # CTest reads this at test time; before the first build it shows one
  # failing test that says so instead of silently showing none.
  set(include_file "${base}_include.cmake")
  if(multi_config)
    file(WRITE "${include_file}"
      "if(EXISTS \"${base}-\${CTEST_CONFIGURATION_TYPE}.cmake\")\n"
      "  include(\"${base}-\${CTEST_CONFIGURATION_TYPE}.cmake\")\n"
      "else()\n"
      "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
      "endif()\n")
  else()
    file(WRITE "${include_file}"
      "if(EXISTS \"${base}.cmake\")\n"
      "  include(\"${base}.cmake\")\n"
      "else()\n"
      "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
      "endif()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

set(NATIVE_KIV_LIST_CASES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/native_kiv_list_cases.cmake")
