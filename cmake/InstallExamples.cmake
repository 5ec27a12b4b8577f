# Installs the example set-up; run by `cmake --install` with `source` (the
# examples/ directory of the sources), `examples` and `logs` (the installed
# places) set. Its documents and icons go under ${examples}, and vexad.conf
# written from the template for the installed places; ${logs} is made.
#
# A file edited since it was installed is kept and the new one is written
# beside it as <name>.new. Whether it was edited is told by what was
# installed last: the SHA-256 of every file installed is kept in
# ${examples}/installed.sha256 (as sha256sum writes it, so that
# `sha256sum -c` shows what was edited). A file that is neither what was
# installed last nor the new one (from an install that kept no sums, or
# edited) is kept.

set(root "$ENV{DESTDIR}${examples}")
set(sums_file "${root}/installed.sha256")

# What the last install wrote, by name.
set(last_names "")
set(last_sums "")
if(EXISTS "${sums_file}")
  file(STRINGS "${sums_file}" sum_lines)
  foreach(line IN LISTS sum_lines)
    if(line MATCHES "^([0-9a-f]+)  (.+)$")
      list(APPEND last_names "${CMAKE_MATCH_2}")
      list(APPEND last_sums "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()

set(sum_text "")

# Where the new file named rel (of SHA-256 new_sum) goes, into write_to: the
# name itself, its .new beside an edited one, or "" when the one there is
# already the new one.
macro(vexa_example_place rel new_sum)
  set(target "${root}/${rel}")
  set(write_to "${target}")
  if(EXISTS "${target}" AND NOT IS_DIRECTORY "${target}")
    file(SHA256 "${target}" now_sum)
    list(FIND last_names "${rel}" at)
    set(last_sum "")
    if(at GREATER -1)
      list(GET last_sums ${at} last_sum)
    endif()
    if(now_sum STREQUAL new_sum)
      set(write_to "")
      message(STATUS "Up-to-date: ${target}")
    elseif(NOT now_sum STREQUAL last_sum)
      set(write_to "${target}.new")
      message(STATUS "Keeping: ${target} (changed since installed); the new one is ${target}.new")
    endif()
  endif()
  if(write_to STREQUAL target)
    message(STATUS "Installing: ${target}")
  endif()
  string(APPEND sum_text "${new_sum}  ${rel}\n")
endmacro()

# The documents and icons, as they are.
foreach(tree docs icons)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${source}" "${source}/${tree}/*")
  list(SORT files)
  foreach(rel IN LISTS files)
    file(SHA256 "${source}/${rel}" new_sum)
    vexa_example_place("${rel}" "${new_sum}")
    if(write_to)
      get_filename_component(dir "${write_to}" DIRECTORY)
      file(MAKE_DIRECTORY "${dir}")
      file(COPY_FILE "${source}/${rel}" "${write_to}")
    endif()
  endforeach()
endforeach()

# The configuration, for the installed places.
file(READ "${source}/vexad.conf" conf)
string(REPLACE "@EXAMPLES@" "${examples}" conf "${conf}")
string(REPLACE "@LOGS@" "${logs}" conf "${conf}")
string(SHA256 conf_sum "${conf}")
vexa_example_place("vexad.conf" "${conf_sum}")
if(write_to)
  file(WRITE "${write_to}" "${conf}")
endif()

file(WRITE "${sums_file}" "${sum_text}")
message(STATUS "Installing: $ENV{DESTDIR}${logs}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${logs}")
