# Run with cmake -DNK_SOURCE_DIR=<repository> -DNK_WORK_DIR=<scratch folder> -P:
# configures the suite as a Windows cross build (MinGW-w64's toolchain) with
# KIV_EXECUTABLE given as a Windows path, and checks what configure says of
# it: a Z: path names this host's file (as Wine maps it) and is checked as
# such, a path of another drive is said to be beyond checking, and neither
# draws a false warning.
cmake_minimum_required(VERSION 3.25)

find_program(nk_mingw_cxx x86_64-w64-mingw32-g++-posix)
if(NOT nk_mingw_cxx)
  message("MinGW-w64's g++ is not installed: nothing to check")
  return()
endif()

# A file that exists on this host, named as Wine names it.
file(WRITE "${NK_WORK_DIR}/kiv.exe" "")
file(CHMOD "${NK_WORK_DIR}/kiv.exe" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# Each row: the path given, what configure must say, what it must not.
set(rows
  "Z:${NK_WORK_DIR}/kiv.exe|the kiv under test is Z:|does not exist"
  "Z:${NK_WORK_DIR}/missing.exe|KIV_EXECUTABLE does not exist|cannot check"
  "C:/tools/kiv.exe|a Windows path that this build host cannot check: C:/tools/kiv.exe|does not exist")
set(failures 0)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 path)
  list(GET row 1 expected)
  list(GET row 2 unexpected)
  file(REMOVE_RECURSE "${NK_WORK_DIR}/build")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${NK_SOURCE_DIR}" -B "${NK_WORK_DIR}/build" -G Ninja
            --toolchain "${NK_SOURCE_DIR}/cmake/toolchains/mingw-w64.cmake"
            -DNATIVE_KIV_TESTS=OFF -DNATIVE_KIV_BENCH=OFF "-DKIV_EXECUTABLE=${path}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  set(said "${out}${err}")
  if(NOT status EQUAL 0 OR NOT said MATCHES "${expected}" OR said MATCHES "${unexpected}")
    message("KIV_EXECUTABLE=${path}: configure should say \"${expected}\" and not \"${unexpected}\"; "
            "it exited with ${status} and said:\n${said}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE "${NK_WORK_DIR}")
if(failures)
  message(FATAL_ERROR "${failures} of the Windows paths were misjudged")
endif()
