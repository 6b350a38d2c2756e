# Language level, warnings, and the tools that make the build faster where they are installed.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Records are built with designated initialisers that name only the fields that matter.
add_compile_options(-pthread -Wall -Wextra -Wnon-virtual-dtor -Woverloaded-virtual -Wimplicit-fallthrough
                    -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 raises these wrongly inside std::string, std::vector and std::optional once it optimises.
  add_compile_options(-Wno-restrict -Wno-maybe-uninitialized -Wno-array-bounds -Wno-stringop-overflow
                      -Wno-stringop-overread -Wno-free-nonheap-object)
endif()
if(TESSARO_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

find_program(TESSARO_CCACHE ccache)
if(TESSARO_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
                                  ${TESSARO_CCACHE})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND TESSARO_PRECOMPILE)
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  endif()
endif()

find_program(TESSARO_MOLD mold)
if(TESSARO_MOLD)
  add_link_options(-fuse-ld=mold)
endif()
