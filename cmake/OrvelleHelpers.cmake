include(${CMAKE_CURRENT_LIST_DIR}/OrvelleSuites.cmake)

# With ORVELLE_PCH, the headers most files include are parsed once: JSON alone costs seconds a
# file. The libraries share the precompiled header of the first library and the tests that of the
# first test, as -fPIC and -fPIE objects cannot share one. GTK, WebKit and Xapian stay out: each
# is used in about ten files, fewer than the cost of a header of their own.
set(ORVELLE_PCH_HEADERS <nlohmann/json.hpp> <fmt/format.h> <spdlog/spdlog.h> <algorithm> <chrono>
  <filesystem> <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread>
  <unordered_map> <variant> <vector>)
function(orvelle_precompile target kind)
  if(NOT ORVELLE_PCH)
    return()
  endif()
  get_property(host GLOBAL PROPERTY ORVELLE_PCH_${kind})
  if(host)
    target_precompile_headers(${target} REUSE_FROM ${host})
  else()
    target_precompile_headers(${target} PRIVATE ${ORVELLE_PCH_HEADERS} ${ARGN})
    set_property(GLOBAL PROPERTY ORVELLE_PCH_${kind} ${target})
  endif()
endfunction()

# With ORVELLE_UNITY, the sources of each library and test executable are compiled in batches of
# ORVELLE_UNITY_BATCH files, one compiler run a batch: most of a compile is parsing the same
# standard, JSON and GoogleTest headers again. Set it OFF for the quickest rebuild of one file.
function(orvelle_unity target)
  if(ORVELLE_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVELLE_UNITY_BATCH})
  endif()
endfunction()

# orvelle_unity_alone(<sources...>) keeps files out of the batches of the targets in this folder:
# their file-local names (helpers in unnamed namespaces) are also defined by a neighbour.
function(orvelle_unity_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# orvelle_library(<name> SOURCES ... [DEPS ...]) declares the static library orvelle_<name>
# with src/ on its include path, so headers are included as "base/result.h".
function(orvelle_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(orvelle_${name} STATIC ${ARG_SOURCES})
  target_include_directories(orvelle_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(orvelle_${name} PUBLIC ${ARG_DEPS})
  orvelle_unity(orvelle_${name})
  # A library without dependencies uses none of the heavy headers.
  if(ARG_DEPS)
    orvelle_precompile(orvelle_${name} LIBRARY)
  endif()
endfunction()

# orvelle_test(<name> SOURCES ... [DEPS ...] [ALONE <suite>...]) builds one GoogleTest binary and
# registers its tests, grouped by suite (OrvelleSuites.cmake).
function(orvelle_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ALONE" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ORVELLE_TEST_OPTIMIZE AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${name} PRIVATE ${ORVELLE_TEST_OPTIMIZE})
  endif()
  orvelle_precompile(${name} TEST <gtest/gtest.h>)
  orvelle_unity(${name})
  orvelle_discover_suites(${name} ALONE ${ARG_ALONE}
    PROPERTIES ENVIRONMENT "ORVELLE_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
  # Every binary, its data folder and its sources, for the run as an unprivileged user
  # (tests/unprivileged): binary, data and sources separated by tabs, sources by "|".
  set(sources "")
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(absolute ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${absolute})
  endforeach()
  list(JOIN sources "|" sources)
  set_property(GLOBAL APPEND PROPERTY ORVELLE_TEST_BINARIES
    "$<TARGET_FILE:${name}>\t${CMAKE_CURRENT_SOURCE_DIR}\t${sources}")
endfunction()
