# The dynamic loader looks each symbol up through the libraries in load order, and WebKit's
# speech voice resolves about 31,000 of its own symbols that way at every start: found that far
# down, the lookups took about a third of the time before main (30 ms of 95 on two cores).
# Named first by the executable, the voice comes first in that order; nothing else changes, as
# no other library defines its symbols. Only a voice that this system's WebKit itself loads is
# named, so a build elsewhere loads nothing more.
set(ORVELLE_LOAD_FIRST "libflite_cmu_time_awb.so.1" CACHE STRING
  "Libraries WebKit loads that the executable names first, to shorten the loader's lookups")

function(orvelle_load_first target)
  if(NOT CMAKE_OBJDUMP OR ORVELLE_LOAD_FIRST STREQUAL "")
    return()
  endif()
  find_library(ORVELLE_WEBKIT_LIBRARY NAMES webkit2gtk-4.1)
  if(NOT ORVELLE_WEBKIT_LIBRARY)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${ORVELLE_WEBKIT_LIBRARY}
    OUTPUT_VARIABLE headers ERROR_QUIET RESULT_VARIABLE failed)
  if(failed)
    return()
  endif()
  set(first)
  foreach(name IN LISTS ORVELLE_LOAD_FIRST)
    string(FIND "${headers}" " ${name}\n" at)
    if(at EQUAL -1)
      continue()
    endif()
    find_library(path_${name} NAMES ${name} NO_CACHE)
    if(path_${name})
      list(APPEND first "${path_${name}}")
    endif()
  endforeach()
  if(first)
    string(REPLACE ";" "," joined "${first}")
    # Link options come before the objects and libraries, so these are the first NEEDED entries.
    target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed,${joined},--pop-state")
  endif()
endfunction()
