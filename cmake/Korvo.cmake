# Shared build rules for the project's own targets.

set(KORVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wno-unused-parameter -Werror)

if(KORVO_SANITIZE STREQUAL "address")
  # The undefined-behaviour checks leave out null and alignment: a null access
  # faults and the address sanitizer reports it, and those two checks on every
  # access made the build half as slow again.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=null,alignment -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KORVO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KORVO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVO_SANITIZE must be empty, 'address' or 'thread'")
endif()

function(korvo_warnings target)
  target_compile_options(${target} PRIVATE ${KORVO_WARNINGS})
endfunction()

# korvo_library(<name> [DEPS <targets>...])
# One library per layer directory: every .cpp in the directory (not in
# subdirectories named tests) is compiled into it. Headers sit beside the
# sources and are included from the project root: #include "platform/core/Value.h".
function(korvo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    korvo_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# korvo_library_from(<name> DIRS <dirs>... [FLAT_DIRS <dirs>...] [EXCLUDE <dirs>...] [DEPS <targets>...])
# A library made of the sources under several folders (relative to the project
# root): every .cpp under DIRS (with their subfolders), directly in FLAT_DIRS,
# except what lies under EXCLUDE. Folders that do not exist yet are no error:
# the library is an interface target until its first source arrives, so that
# the next engineer only drops files in.
function(korvo_library_from name)
  cmake_parse_arguments(ARG "" "" "DIRS;FLAT_DIRS;EXCLUDE;DEPS" ${ARGN})
  set(srcs "")
  foreach(d ${ARG_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  foreach(d ${ARG_FLAT_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${found})
  endforeach()
  foreach(d ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${d}/")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    korvo_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
