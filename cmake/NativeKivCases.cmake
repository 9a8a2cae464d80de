# native_kiv_add_cases(TARGET [TEST_PREFIX prefix] [LABELS label...]
#                      [PROPERTIES name value [name value]...] [NO_TRANSCRIPT])
#
# Registers every case of the suite executable TARGET with CTest, one test
# per case, named TEST_PREFIX followed by the case name and running only that
# case. The names come from the built executable's own listing, taken after
# each link, so the tests always match the case table that was built. A
# suite that this machine cannot run (built for another system, with no
# emulator) registers no cases: configuring says so, and CTest shows one
# failing test that says it again.
#
# Every test carries the label native_kiv and any further LABELS. PROPERTIES
# are set on every test as set_tests_properties() takes them (TIMEOUT,
# ENVIRONMENT, ...); values may hold generator expressions. A name given
# more than once gets all its values as one list, so
# `ENVIRONMENT A=1 ENVIRONMENT B=2` sets both. ENVIRONMENT entries come
# after the ones every case test gets by default, so a consumer's entry for
# the same variable wins. The tests run with NATIVE_KIV_TRANSCRIPT=1, so
# that a failing case's record ends with the transcript of its kiv runs;
# NO_TRANSCRIPT leaves that to the environment ctest runs in. They also run
# with NATIVE_KIV_ESCAPE_CONTROLS=1: ctest passes their output on to a
# terminal, so what a kiv wrote shows its control characters escaped. When
# TARGET was made by native_kiv_suite(), each test also carries the path of
# its kiv as NATIVE_KIV_KIV_UNDER_TEST=PATH (shown by `ctest -V` and
# `ctest --show-only=json-v1`); the suite does not read it.
#
# The suite registers its own executable when it is added; a project that
# takes it in sets these before add_subdirectory/FetchContent_MakeAvailable:
#   NATIVE_KIV_TEST_PREFIX      the TEST_PREFIX
#   NATIVE_KIV_TEST_LABELS      further LABELS
#   NATIVE_KIV_TEST_PROPERTIES  the PROPERTIES, as a list of names and values

# _native_kiv_write_if_changed(FILE CONTENT): writes CONTENT to FILE unless
# FILE already holds it, so that configuring again leaves what the build
# depends on untouched and rebuilds nothing.
function(_native_kiv_write_if_changed file content)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${content}")
endfunction()

function(native_kiv_add_cases target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_TRANSCRIPT" "TEST_PREFIX" "LABELS;PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "native_kiv_add_cases: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(labels native_kiv ${arg_LABELS})
  list(REMOVE_DUPLICATES labels)

  # Environment entries of every case test, before any given in PROPERTIES.
  set(environment NATIVE_KIV_ESCAPE_CONTROLS=1)
  get_target_property(kiv ${target} NATIVE_KIV_KIV_UNDER_TEST)
  if(kiv)
    list(APPEND environment "NATIVE_KIV_KIV_UNDER_TEST=${kiv}")
  endif()
  if(NOT arg_NO_TRANSCRIPT)
    list(APPEND environment NATIVE_KIV_TRANSCRIPT=1)
  endif()

  # The properties as name/value pairs; every value may itself be a list.
  set(names "")
  set(rest ${arg_PROPERTIES})
  list(LENGTH rest count)
  math(EXPR odd "${count} % 2")
  if(odd)
    message(FATAL_ERROR "native_kiv_add_cases: PROPERTIES needs a value for each name: ${arg_PROPERTIES}")
  endif()
  while(rest)
    list(POP_FRONT rest name value)
    if(name STREQUAL "LABELS")
      list(APPEND labels ${value})
    elseif(name STREQUAL "ENVIRONMENT")
      list(APPEND environment ${value})
    else()
      list(APPEND names ${name})
      list(APPEND value_${name} "${value}")
    endif()
  endwhile()
  if(environment)
    list(PREPEND names ENVIRONMENT)
    set(value_ENVIRONMENT "${environment}")
  endif()
  list(REMOVE_DUPLICATES names)
  list(PREPEND names LABELS)
  set(value_LABELS "${labels}")

  # The text after PROPERTIES in each test's set_tests_properties(), values
  # in bracket arguments at a level none of them can close.
  set(eq "")
  foreach(name IN LISTS names)
    while(value_${name} MATCHES "]${eq}]")
      string(APPEND eq "=")
    endwhile()
  endforeach()
  set(properties "")
  foreach(name IN LISTS names)
    string(APPEND properties " ${name} [${eq}[${value_${name}}]${eq}]")
  endforeach()

  # A suite built for another system that nothing here runs (macOS, built
  # on Linux) is not run to list its cases: configuring says so, and CTest
  # shows one failing test with the same labels that says it again, so that
  # a run selected by label never passes having run no case.
  #
  # The suite runs here when it is built for this machine, or through the
  # build's emulator, or when a cross build is for this machine's own
  # system and processor (a static musl build on Linux runs as it is).
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_cases")
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR
     AND NOT (CMAKE_SYSTEM_NAME STREQUAL CMAKE_HOST_SYSTEM_NAME
              AND CMAKE_SYSTEM_PROCESSOR STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR))
    set(where "${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR}")
    message(STATUS "native_kiv: ${target} is built for ${where}, which this machine does not run: "
                   "its cases are not registered with CTest; run it on ${where}")
    set(not_runnable "${base}_not_runnable.cmake")
    string(CONCAT not_runnable_text
      "message(FATAL_ERROR \"the suite ${target} is built for ${where}, which this machine does not run: \"\n"
      "  \"run it there (this build registers none of its cases)\")\n")
    _native_kiv_write_if_changed("${not_runnable}" "${not_runnable_text}")
    set(placeholder "${arg_TEST_PREFIX}${target}_NOT_RUNNABLE_HERE")
    string(CONCAT include_text
      "add_test([==[${placeholder}]==] \"${CMAKE_COMMAND}\" -P \"${not_runnable}\")\n"
      "set_tests_properties([==[${placeholder}]==] PROPERTIES LABELS [==[${labels}]==])\n")
    _native_kiv_write_if_changed("${base}_include.cmake" "${include_text}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
    return()
  endif()

  if(multi_config)
    set(cases_file "${base}-$<CONFIG>.cmake")
    set(properties_file "${base}_properties-$<CONFIG>.txt")
  else()
    set(cases_file "${base}.cmake")
    set(properties_file "${base}_properties.txt")
  endif()
  # Generated, so that a kiv given as a generator expression reaches the
  # tests as its path; written only when its content changes (a change
  # relinks the suite, below), so that configuring again rebuilds nothing.
  file(GENERATE OUTPUT "${properties_file}" CONTENT "${properties}")

  # A cross build (Windows programs built here and run under Wine) runs the
  # suite through the build's emulator, to list its cases and in each test.
  string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
            "-DNATIVE_KIV_SUITE=$<TARGET_FILE:${target}>"
            "-DNATIVE_KIV_EMULATOR=${emulator}"
            "-DNATIVE_KIV_CASES_FILE=${cases_file}"
            "-DNATIVE_KIV_TEST_PREFIX=${arg_TEST_PREFIX}"
            "-DNATIVE_KIV_PROPERTIES_FILE=${properties_file}"
            -P "${NATIVE_KIV_LIST_CASES_SCRIPT}"
    COMMENT "Registering the cases of ${target} with CTest"
    VERBATIM)
  # A changed registration script or property list relinks the suite,
  # which registers again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${NATIVE_KIV_LIST_CASES_SCRIPT}" "${properties_file}")

  # CTest reads this at test time. Before the first build (or, in a
  # multi-config tree, for a configuration not built or not named with -C)
  # it shows one failing test with the same labels, so that a run selected
  # by label never passes having run no case. Its message says what to do:
  # build, or in a multi-config tree name a built configuration with -C.
  set(not_built "${base}_not_built.cmake")
  if(multi_config)
    string(CONCAT not_built_text
      "if(config STREQUAL \"\")\n"
      "  message(FATAL_ERROR \"ctest was given no configuration, and this build tree has several: \"\n"
      "    \"pass -C <config> to ctest, naming one the suite ${target} is built in \"\n"
      "    \"(cmake --build --config <config>)\")\n"
      "endif()\n"
      "message(FATAL_ERROR \"the suite ${target} is not built in configuration \${config}: \"\n"
      "  \"build it (cmake --build --config \${config}), or pass -C <config> to ctest, \"\n"
      "  \"naming one it is built in\")\n")
    set(cases_at_test_time "${base}-\${CTEST_CONFIGURATION_TYPE}.cmake")
  else()
    string(CONCAT not_built_text
      "message(FATAL_ERROR \"the suite ${target} is not built: \"\n"
      "  \"build it (cmake --build) before running its cases\")\n")
    set(cases_at_test_time "${base}.cmake")
  endif()
  _native_kiv_write_if_changed("${not_built}" "${not_built_text}")
  set(placeholder "${arg_TEST_PREFIX}${target}_NOT_BUILT")
  string(CONCAT include_text
    "if(EXISTS \"${cases_at_test_time}\")\n"
    "  include(\"${cases_at_test_time}\")\n"
    "else()\n"
    "  add_test([==[${placeholder}]==] \"${CMAKE_COMMAND}\" \"-Dconfig=\${CTEST_CONFIGURATION_TYPE}\" -P \"${not_built}\")\n"
    "  set_tests_properties([==[${placeholder}]==] PROPERTIES LABELS [==[${labels}]==])\n"
    "endif()\n")
  _native_kiv_write_if_changed("${base}_include.cmake" "${include_text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

set(NATIVE_KIV_LIST_CASES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/native_kiv_list_cases.cmake")
