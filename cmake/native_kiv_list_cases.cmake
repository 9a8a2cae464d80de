# Run with cmake -P after the suite executable is linked: reads its listing
# of cases and writes the CTest file that declares one test per case.
#
# NATIVE_KIV_SUITE       the suite executable
# NATIVE_KIV_EMULATOR    what runs it where it cannot run by itself (Wine
#                        for a Windows suite built here), its words
#                        separated by "|"; empty when it runs by itself
# NATIVE_KIV_CASES_FILE  the file to write
# NATIVE_KIV_TEST_PREFIX text put before each test name (may be empty)
# NATIVE_KIV_PROPERTIES_FILE  what follows PROPERTIES in each test's
#                        set_tests_properties() (labels included), as
#                        native_kiv_add_cases wrote it
cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" emulator "${NATIVE_KIV_EMULATOR}")

# The terse listing is one "NAME: test" line per case and nothing else.
execute_process(
  COMMAND ${emulator} "${NATIVE_KIV_SUITE}" --list --format terse
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NATIVE_KIV_SUITE} --list failed (${status}):\n${errors}")
endif()

# Bracket arguments keep any name as it is; the level is chosen so that no
# name can close it.
set(eq "=")
while(listing MATCHES "]${eq}]")
  string(APPEND eq "=")
endwhile()
set(open "[${eq}[")
set(close "]${eq}]")

if(NOT EXISTS "${NATIVE_KIV_PROPERTIES_FILE}")
  message(FATAL_ERROR "no properties file: ${NATIVE_KIV_PROPERTIES_FILE}")
endif()
file(READ "${NATIVE_KIV_PROPERTIES_FILE}" properties)

set(content "# Written by native_kiv_list_cases.cmake from the listing of\n# ${NATIVE_KIV_SUITE}\n")
set(runner "")
foreach(word IN LISTS emulator)
  string(APPEND runner "${open}${word}${close} ")
endforeach()
set(count 0)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^(.+): test$")
    message(FATAL_ERROR "unexpected line in the listing of ${NATIVE_KIV_SUITE}: ${line}")
  endif()
  set(name "${CMAKE_MATCH_1}")
  set(test "${NATIVE_KIV_TEST_PREFIX}${name}")
  string(APPEND content
    "add_test(${open}${test}${close} ${runner}${open}${NATIVE_KIV_SUITE}${close} --exact -- ${open}${name}${close})\n"
    "set_tests_properties(${open}${test}${close} PROPERTIES${properties})\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${NATIVE_KIV_SUITE} listed no cases")
endif()

# Written whole and then moved, so CTest never reads half a file.
file(WRITE "${NATIVE_KIV_CASES_FILE}.tmp" "${content}")
file(RENAME "${NATIVE_KIV_CASES_FILE}.tmp" "${NATIVE_KIV_CASES_FILE}")
