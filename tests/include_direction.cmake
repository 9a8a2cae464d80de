# Run with cmake -DNK_SOURCE_DIR=<repository> -P: checks that every
# #include "..." of the suite's own code points along the arrows of the
# layers, never upward:
#
#   runner/text <- runner/terminal <- runner/report <- runner/run
#     <- runner/options <- runner/ (main.cpp, run_control: the entry)
#   runner/text <- runner/case <- runner/report
#   runner/text, runner/case <- fixtures/process <- fixtures/evidence
#     <- fixtures <- cases
#
# kiv/ (the reference kiv) includes only itself. tests/ is not checked.
# Prints every include that breaks the rule, and fails if there is one.
cmake_minimum_required(VERSION 3.25)

if(NOT IS_DIRECTORY "${NK_SOURCE_DIR}/runner")
  message(FATAL_ERROR "set NK_SOURCE_DIR to the repository root")
endif()

# The rooms each room may include, itself included.
set(allowed_runner/text      runner/text)
set(allowed_runner/terminal  runner/text runner/terminal)
set(allowed_runner/case      runner/text runner/case)
set(allowed_runner/report    runner/text runner/terminal runner/case runner/report)
set(allowed_runner/run       runner/text runner/terminal runner/case runner/report runner/run)
set(allowed_runner/options   runner/text runner/terminal runner/case runner/report runner/run runner/options)
set(allowed_runner           runner/text runner/terminal runner/case runner/report runner/run runner/options runner)
set(allowed_fixtures/process runner/text runner/case fixtures/process)
set(allowed_fixtures/evidence runner/text runner/case fixtures/process fixtures/evidence)
set(allowed_fixtures         runner/text runner/case fixtures/process fixtures/evidence fixtures)
set(allowed_cases            runner/case fixtures/process fixtures/evidence fixtures cases)
set(allowed_bench            runner/text runner/case fixtures/process fixtures/evidence fixtures bench)
set(allowed_kiv              kiv)

# The room of a path relative to the repository: runner/<room> or
# fixtures/<room> for a file in a room of the run control or the fixtures,
# else its top folder.
function(room_of path out)
  if(path MATCHES "^(runner|fixtures)/([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}" PARENT_SCOPE)
  elseif(path MATCHES "^([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(checked 0)
set(broken "")
foreach(top runner fixtures cases bench kiv)
  file(GLOB_RECURSE files RELATIVE "${NK_SOURCE_DIR}"
       "${NK_SOURCE_DIR}/${top}/*.h" "${NK_SOURCE_DIR}/${top}/*.cpp")
  foreach(file IN LISTS files)
    room_of("${file}" room)
    if(NOT DEFINED allowed_${room})
      list(APPEND broken "${file}: in no known room (add it to ${CMAKE_CURRENT_LIST_FILE})")
      continue()
    endif()
    file(STRINGS "${NK_SOURCE_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
      room_of("${included}" included_room)
      math(EXPR checked "${checked} + 1")
      if(NOT included_room IN_LIST allowed_${room})
        list(APPEND broken "${file}: #include \"${included}\" (${room} may include only: ${allowed_${room}})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(broken)
  list(JOIN broken "\n  " text)
  message(FATAL_ERROR "includes against the direction of the layers:\n  ${text}")
endif()
message(STATUS "${checked} includes follow the direction of the layers")
