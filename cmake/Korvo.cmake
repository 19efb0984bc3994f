# Shared build rules for the project's own targets.

# Warnings are errors only where asked (the test script asks): a user's or a
# packager's build with another compiler or other flags never fails on one.
option(KORVO_WERROR "Treat compiler warnings in the project's own code as errors" OFF)
set(KORVO_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wno-unused-parameter)
if(KORVO_WERROR)
  list(APPEND KORVO_WARNINGS -Werror)
endif()

if(KORVO_FUZZ)
  # Every library is instrumented for libFuzzer and checked by the address and
  # undefined-behaviour sanitizers; the targets link libFuzzer's main. Warnings
  # are not errors here: this compiler is not the one the warnings are kept for.
  if(NOT KORVO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KORVO_FUZZ brings its own sanitizers: leave KORVO_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=null,alignment
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  list(REMOVE_ITEM KORVO_WARNINGS -Werror)
elseif(KORVO_SANITIZE STREQUAL "address")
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

# Unity builds: each target's sources are compiled in batches, one translation
# unit a batch, so that the Qt, GoogleTest and standard headers most files
# include are parsed once a batch rather than once a file (a batch of eight
# compiles four times as fast as its files one by one). A source that cannot
# share a translation unit with the others of its target is listed in
# cmake/UnityAlone.cmake and compiled on its own. -DCMAKE_UNITY_BUILD=OFF
# compiles every file on its own.
if(NOT DEFINED CMAKE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
endif()
if(NOT DEFINED CMAKE_UNITY_BUILD_BATCH_SIZE)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
endif()
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # In a batch every source but the batch file itself counts as a header, so
  # that a class of a source holding a type of its anonymous namespace (the
  # private implementation of a class) would be reported as if a header held it.
  list(APPEND KORVO_WARNINGS -Wno-subobject-linkage)
endif()

# Link with lld where it is installed (scripts/setup.sh installs it): each test
# executable links most of the program's libraries, in about half the time of
# the default linker.
find_program(KORVO_LLD ld.lld)
if(KORVO_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# korvo_unity_alone(<files>...): sources (relative to the project root) that a
# unity build compiles on their own, in whichever folder's target holds them.
function(korvo_unity_alone)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(all "")
  while(dirs)
    list(POP_FRONT dirs d)
    list(APPEND all ${d})
    get_property(sub DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
  endwhile()
  foreach(f ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${f})
      message(FATAL_ERROR "cmake/UnityAlone.cmake names ${f}, which is not there")
    endif()
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/${f} DIRECTORY ${all} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

function(korvo_warnings target)
  target_compile_options(${target} PRIVATE ${KORVO_WARNINGS})
endfunction()

# korvo_record_library(<name> [DIRS <dirs>...] [FLAT_DIRS <dirs>...] [EXCLUDE <dirs>...] [DEPS <targets>...])
# Every library declares here which folders its sources lie in and what it
# depends on; korvo_write_library_table writes these declarations out, one
# line a library, for the include-walls test (tests/layers), which checks that
# a file includes nothing outside its library's dependencies.
function(korvo_record_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;FLAT_DIRS;EXCLUDE;DEPS" ${ARGN})
  set(fields ${name})
  foreach(part DIRS FLAT_DIRS EXCLUDE DEPS)
    string(REPLACE ";" " " joined "${ARG_${part}}")
    string(APPEND fields "|${joined}")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KORVO_LIBRARY_TABLE "${fields}")
endfunction()

# korvo_write_library_table(<file>)
# Writes the declared libraries, one a line: name|dirs|flat dirs|excluded dirs|deps,
# each list separated by spaces, folders relative to the project root.
function(korvo_write_library_table file)
  get_property(table GLOBAL PROPERTY KORVO_LIBRARY_TABLE)
  string(REPLACE ";" "\n" lines "${table}")
  file(CONFIGURE OUTPUT ${file} CONTENT "${lines}\n" @ONLY)
endfunction()

# korvo_library(<name> [DEPS <targets>...])
# One library per layer directory: every .cpp in the directory (not in
# subdirectories named tests) is compiled into it. Headers sit beside the
# sources and are included from the project root: #include "platform/core/Value.h".
function(korvo_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  korvo_record_library(${name} DIRS ${dir} DEPS ${ARG_DEPS})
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
  korvo_record_library(${name} ${ARGN})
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
