# Checks cmake/OrvelleSuitesAdd.cmake against a listing of the shapes GoogleTest prints: every
# listed case is run by exactly one CTest entry, alone where asked, and groups stay small.
# Usage: cmake -D SCRIPT=<OrvelleSuitesAdd.cmake> -D WORK=<folder> -P suites_registration_test.cmake
set(listing "Running main() from gtest_main.cc
One.
  OnlyCase
Many.
")
foreach(i RANGE 1 30)
  string(APPEND listing "  Case${i}\n")
endforeach()
string(APPEND listing "Two.
  First
  Second
Prefix/Param.
  Reads/0  # GetParam() = \"[1\"
  Reads/1  # GetParam() = \"b\"
  Forks/0  # GetParam() = \"a\"
  Forks/1  # GetParam() = \"b\"
Typed/0.  # TypeParam = int
  Works
Typed/1.  # TypeParam = long
  Works
Lonely.
  A
  B
Last.
  Only
")
file(MAKE_DIRECTORY "${WORK}")
set(suites_list_file "${WORK}/listing.txt")
file(WRITE "${suites_list_file}" "${listing}")

# Stand-ins for CTest's commands: record what the script registers.
set(registered "")
macro(add_test name executable filter)
  list(APPEND registered "${name}|${filter}")
endmacro()
macro(set_tests_properties)
endmacro()

set(suites_target bin)
set(suites_executable "${CMAKE_COMMAND}")  # exists, and is older than the listing just written
set(suites_per_process 24)
set(suites_alone Lonely Prefix/Param.Forks)
set(suites_properties ENVIRONMENT X=1)
include("${SCRIPT}")

# The cases the listing holds, written out: the listing's own comments must not change them.
set(listed One.OnlyCase Two.First Two.Second Prefix/Param.Reads/0 Prefix/Param.Reads/1
  Prefix/Param.Forks/0 Prefix/Param.Forks/1 Typed/0.Works Typed/1.Works Lonely.A Lonely.B Last.Only)
foreach(i RANGE 1 30)
  list(APPEND listed "Many.Case${i}")
endforeach()
set(covered "")
set(failures "")
foreach(entry IN LISTS registered)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 filter)
  string(REGEX REPLACE "^--gtest_filter=" "" filter "${filter}")
  string(REPLACE ":" ";" patterns "${filter}")
  set(count 0)
  foreach(pattern IN LISTS patterns)
    if(pattern MATCHES "^(.+)\\.\\*$")
      foreach(case IN LISTS listed)
        string(FIND "${case}" "${CMAKE_MATCH_1}." at)
        if(at EQUAL 0)
          list(APPEND covered "${case}")
          math(EXPR count "${count} + 1")
        endif()
      endforeach()
    else()
      list(APPEND covered "${pattern}")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count GREATER suites_per_process)
    list(APPEND failures "${name} runs ${count} cases")
  endif()
  if(name MATCHES "Lonely|Forks" AND NOT count EQUAL 1)
    list(APPEND failures "${name} should run one case alone, runs ${count}")
  endif()
endforeach()

list(SORT listed)
list(SORT covered)
if(NOT listed STREQUAL covered)
  list(APPEND failures "cases listed: ${listed}\ncases run: ${covered}")
endif()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
list(LENGTH registered entries)
list(LENGTH listed cases)
message(STATUS "${cases} cases in ${entries} entries")
