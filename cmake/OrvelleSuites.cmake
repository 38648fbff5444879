# Registers a GoogleTest binary's cases with CTest in groups: one CTest entry per test suite, a
# long suite split into groups of at most ORVELLE_TESTS_PER_PROCESS cases. A process per case spent
# most of the run starting processes (relocation, page faults, the sanitizer's set-up and exit
# checks); a group keeps a failure's report to one suite and still lets CTest spread the work.
#
# The list is read from the binary when CTest starts (and kept beside it until the binary
# changes), as gtest_discover_tests does in its PRE_TEST mode.
#
#   orvelle_discover_suites(<target> [ALONE <suite>...] [PROPERTIES <name> <value>...])
# ALONE names suites ("Suite") or cases ("Suite.Case", every parameter of it) that need a process
# of their own: for instance a case that forks, which in a process other cases left threads in
# would copy their locks.
set(ORVELLE_TESTS_PER_PROCESS 24 CACHE STRING "Test cases CTest runs in one process at most")
set(ORVELLE_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/OrvelleSuitesAdd.cmake)

function(orvelle_discover_suites target)
  cmake_parse_arguments(ARG "" "" "ALONE;PROPERTIES" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  # Each property value is written as a bracket argument, so it may hold semicolons and quotes.
  set(properties "")
  foreach(item IN LISTS ARG_PROPERTIES)
    string(APPEND properties " [==[${item}]==]")
  endforeach()
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(suites_target [==[${target}]==])
set(suites_executable [==[$<TARGET_FILE:${target}>]==])
set(suites_list_file [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.txt]==])
set(suites_per_process [==[${ORVELLE_TESTS_PER_PROCESS}]==])
set(suites_alone [==[${ARG_ALONE}]==])
set(suites_properties${properties})
include([==[${ORVELLE_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
