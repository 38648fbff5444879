# Run by CTest as it starts (see OrvelleSuites.cmake): adds the grouped entries of one binary.
# Reads suites_target, suites_executable, suites_list_file, suites_per_process, suites_alone and
# suites_properties.
if(NOT EXISTS "${suites_executable}")
  add_test("${suites_target}_NOT_BUILT" "${suites_target}_NOT_BUILT")
  return()
endif()

get_filename_component(suites_folder "${suites_executable}" DIRECTORY)
if(NOT EXISTS "${suites_list_file}" OR "${suites_executable}" IS_NEWER_THAN "${suites_list_file}")
  execute_process(COMMAND "${suites_executable}" --gtest_list_tests
    WORKING_DIRECTORY "${suites_folder}"
    OUTPUT_VARIABLE suites_listing RESULT_VARIABLE suites_result TIMEOUT 120)
  if(NOT suites_result EQUAL 0)
    # Listing failed: one entry that runs the whole binary, so the failure shows in the run.
    add_test("${suites_target}_LIST_FAILED" "${suites_executable}")
    return()
  endif()
  file(WRITE "${suites_list_file}" "${suites_listing}")
endif()
# The comments after the names quote parameters, which may hold "[", ";" or a backslash: taken
# into a list, an unmatched bracket would join the lines after it into one. Names hold none.
file(READ "${suites_list_file}" suites_listing)
string(REGEX REPLACE "  #[^\n]*" "" suites_listing "${suites_listing}")
string(REPLACE "\n" ";" suites_lines "${suites_listing}")

# One entry: a name and the cases it runs, "Suite.*" when it runs the whole suite.
macro(suites_add name filter)
  add_test("${name}" "${suites_executable}" "--gtest_filter=${filter}" "--gtest_color=no")
  # A group runs many cases, so it gets longer than the run's default limit for one case.
  set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${suites_folder}" TIMEOUT 1200
    ${suites_properties})
endmacro()

# Adds the cases gathered for one suite, in groups of at most suites_per_process.
macro(suites_flush)
  if(suite_name)
    list(FIND suites_alone "${suite_name}" suite_alone)
    # Cases named alone (a parameterised case by its name without "/N") leave the groups.
    set(suite_grouped "")
    foreach(case IN LISTS suite_cases)
      string(REGEX REPLACE "/[0-9]+$" "" case_base "${case}")
      list(FIND suites_alone "${suite_name}.${case_base}" case_alone)
      if(suite_alone GREATER -1 OR case_alone GREATER -1)
        suites_add("${suites_target}.${suite_name}.${case}" "${suite_name}.${case}")
      else()
        list(APPEND suite_grouped "${case}")
      endif()
    endforeach()
    list(LENGTH suite_grouped suite_count)
    list(LENGTH suite_cases suite_all)
    if(suite_count EQUAL 0)
    elseif(suite_count EQUAL suite_all AND suite_count LESS_EQUAL suites_per_process)
      suites_add("${suites_target}.${suite_name}" "${suite_name}.*")
    else()
      set(group "")
      set(group_size 0)
      set(group_number 1)
      foreach(case IN LISTS suite_grouped)
        list(APPEND group "${suite_name}.${case}")
        math(EXPR group_size "${group_size} + 1")
        if(group_size EQUAL suites_per_process)
          list(JOIN group ":" group_filter)
          suites_add("${suites_target}.${suite_name}.${group_number}" "${group_filter}")
          set(group "")
          set(group_size 0)
          math(EXPR group_number "${group_number} + 1")
        endif()
      endforeach()
      if(group_size GREATER 0)
        list(JOIN group ":" group_filter)
        suites_add("${suites_target}.${suite_name}.${group_number}" "${group_filter}")
      endif()
    endif()
  endif()
  set(suite_cases "")
endmacro()

# The listing: "Suite." lines (a typed suite adds "  # TypeParam = ..."), each followed by its
# cases indented by two spaces (a parameterised case adds "  # GetParam() = ...").
set(suite_name "")
set(suite_cases "")
foreach(line IN LISTS suites_lines)
  if(line MATCHES "^  ([^ #]+)")
    list(APPEND suite_cases "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([^ #]+)\\.")
    # Taken before the flush, whose own regular expressions overwrite CMAKE_MATCH_1.
    set(next_suite "${CMAKE_MATCH_1}")
    suites_flush()
    set(suite_name "${next_suite}")
  endif()
endforeach()
suites_flush()
