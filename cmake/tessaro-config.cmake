# What find_package(tessaro) reads. It gives tessaro::tessaro, and each library by itself, such as tessaro::melvo.

include(CMakeFindDependencyMacro)

# The platform layer, on which every library stands, needs these.
find_dependency(Threads)
find_dependency(fmt)
find_dependency(tl-expected)
find_dependency(OpenSSL 3)
find_dependency(CURL)
find_dependency(EXPAT)
find_dependency(ZLIB)
find_dependency(PNG)
find_dependency(PkgConfig)
pkg_check_modules(PCRE2 REQUIRED QUIET IMPORTED_TARGET libpcre2-8)

# These are missed only by a program that links DeraRevi or a library that draws.
pkg_check_modules(SQLCIPHER QUIET IMPORTED_TARGET sqlcipher)
pkg_check_modules(PANGOCAIRO QUIET IMPORTED_TARGET pangocairo)

include("${CMAKE_CURRENT_LIST_DIR}/tessaro-targets.cmake")
