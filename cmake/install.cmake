# tessaro::tessaro, and what `cmake --install` gives: headers, libraries and a CMake package.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# All four stacks: three behind the facade, and Maldora beside it.
add_library(tessaro INTERFACE)
add_library(tessaro::tessaro ALIAS tessaro)
target_link_libraries(tessaro INTERFACE tessaro::facade tessaro::maldora_driver)

get_property(libraries GLOBAL PROPERTY TESSARO_LIBRARIES)
add_custom_target(libraries DEPENDS ${libraries})

set(package_folder "${CMAKE_INSTALL_LIBDIR}/cmake/tessaro")
install(TARGETS tessaro ${libraries} EXPORT tessaro INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(DIRECTORY src/tessaro TYPE INCLUDE FILES_MATCHING PATTERN "*.h")
install(EXPORT tessaro NAMESPACE tessaro:: FILE tessaro-targets.cmake DESTINATION "${package_folder}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/tessaro-config-version.cmake" COMPATIBILITY SameMajorVersion)
install(FILES cmake/tessaro-config.cmake "${PROJECT_BINARY_DIR}/tessaro-config-version.cmake"
        DESTINATION "${package_folder}")
