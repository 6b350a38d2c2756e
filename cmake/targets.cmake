# How a folder becomes a target. Folders and sources are found by looking, so adding one edits no shared file.

# Adds every folder under `root` that has a CMakeLists.txt.
function(tessaro_add_folders root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${root}/CMakeLists.txt")
  foreach(list IN LISTS lists)
    cmake_path(GET list PARENT_PATH folder)
    add_subdirectory("${folder}")
  endforeach()
endfunction()

# The sources under the current folder, less those of sub-folders that are targets of their own and those that a
# target of a few files has taken.
function(tessaro_find_sources result)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" *.cpp)
  file(GLOB_RECURSE lists RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" CMakeLists.txt)
  foreach(list IN LISTS lists)
    cmake_path(GET list PARENT_PATH folder)
    if(folder)
      list(FILTER sources EXCLUDE REGEX "^${folder}/")
    endif()
  endforeach()
  get_directory_property(taken TESSARO_TAKEN_SOURCES)
  if(taken)
    list(REMOVE_ITEM sources ${taken})
  endif()
  set(${result} ${sources} PARENT_SCOPE)
endfunction()

# Makes a target that only owns a precompiled header, for others to reuse.
function(tessaro_precompiled_header name header)
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/${name}.cpp" CONTENT "")
  add_library(${name} OBJECT "${PROJECT_BINARY_DIR}/${name}.cpp")
  target_link_libraries(${name} PRIVATE fmt::fmt tl::expected)
  target_precompile_headers(${name} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/${header}")
endfunction()

function(tessaro_reuse_header target owner)
  if(TESSARO_PRECOMPILE)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endif()
endfunction()

tessaro_precompiled_header(tessaro_precompiled precompiled.h)

# tessaro_library(<name> [SOURCES <file>...] [PUBLIC <library>...] [PRIVATE <library>...])
# Makes the current folder the library tessaro::<name>. With SOURCES it is only those files, which keeps a heavy
# dependency of one or two files from the folder's other users; define it before the folder's own target, which then
# leaves the files out.
function(tessaro_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;PUBLIC;PRIVATE")
  if(arg_SOURCES)
    set(sources ${arg_SOURCES})
    set_property(DIRECTORY APPEND PROPERTY TESSARO_TAKEN_SOURCES ${arg_SOURCES})
  else()
    tessaro_find_sources(sources)
  endif()
  set(target tessaro_${name})
  add_library(${target} STATIC ${sources})
  add_library(tessaro::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  set_property(GLOBAL APPEND PROPERTY TESSARO_LIBRARIES ${target})
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>")
  target_link_libraries(${target} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
  # Library threads may still run while the process exits, so no static object may be destroyed under them.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:Clang>:-Wexit-time-destructors>)
  tessaro_reuse_header(${target} tessaro_precompiled)
endfunction()
