# Makes the rooms' libraries from the table in Rooms.cmake and writes what
# CMake really linked, so that the layering check can hold the build to the
# table (tests/CMakeLists.txt: layering.links).

function(brindlewick_room room)
  cmake_parse_arguments(PARSE_ARGV 1 ROOM "" "" "USES")
  set_property(GLOBAL APPEND PROPERTY BRINDLEWICK_ROOMS ${room})
  set_property(GLOBAL PROPERTY BRINDLEWICK_ROOM_USES_${room} ${ROOM_USES})
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/Rooms.cmake)

# The library a room's code is built into.
function(brindlewick_room_target room out)
  string(REPLACE "/" "_" name "brindlewick_${room}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# brindlewick_add_room(ROOM [NAME TARGET] SOURCE...): a static library of the
# room's sources (a second library of one room, such as a variant, gives its
# NAME), linked to the libraries of every room the table lets it use. Those
# are PUBLIC: a room's headers include the rooms below it.
function(brindlewick_add_room room)
  cmake_parse_arguments(PARSE_ARGV 1 ROOM "" "NAME" "")
  get_property(known GLOBAL PROPERTY BRINDLEWICK_ROOMS)
  if(NOT room IN_LIST known)
    message(FATAL_ERROR "${room} is not a room of cmake/Rooms.cmake")
  endif()
  if(ROOM_NAME)
    set(target ${ROOM_NAME})
  else()
    brindlewick_room_target(${room} target)
  endif()
  add_library(${target} STATIC ${ROOM_UNPARSED_ARGUMENTS})
  get_property(uses GLOBAL PROPERTY BRINDLEWICK_ROOM_USES_${room})
  foreach(lower IN LISTS uses)
    brindlewick_room_target(${lower} lower_target)
    target_link_libraries(${target} PUBLIC ${lower_target})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY BRINDLEWICK_ROOM_LIBRARIES ${target})
endfunction()

# Writes, for each room library, its sources and the project libraries it
# links, one line each:
#   library TARGET
#   source PATH-FROM-THE-ROOT
#   link TARGET
#   archive PATH (where the build puts the library, for its symbols)
# and first "nm PATH", the tool that lists an archive's symbols.
# Called once every library is made; tools/check-layering --links reads it.
function(brindlewick_write_room_links file)
  get_property(libraries GLOBAL PROPERTY BRINDLEWICK_ROOM_LIBRARIES)
  set(text "nm ${CMAKE_NM}\n")
  foreach(library IN LISTS libraries)
    string(APPEND text "library ${library}\n")
    get_target_property(binary_dir ${library} BINARY_DIR)
    string(APPEND text "archive ${binary_dir}/${CMAKE_STATIC_LIBRARY_PREFIX}${library}${CMAKE_STATIC_LIBRARY_SUFFIX}\n")
    get_target_property(dir ${library} SOURCE_DIR)
    get_target_property(sources ${library} SOURCES)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${source})
      string(APPEND text "source ${rel}\n")
    endforeach()
    get_target_property(links ${library} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(link IN_LIST libraries)
        string(APPEND text "link ${link}\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
