# What find_package(tessaro) reads. It gives tessaro::tessaro, and each library by itself, such as tessaro::melvo.

include(CMakeFindDependencyMacro)

# The platform layer, on which every library stands, needs these.
find_dependency(Threads)
find_dependency(fmt)
find_dependency(tl-expected)
find_dependency(ZLIB)
find_dependency(PkgConfig)

# These are missed only by a program that links a library that needs them: OpenSSL for tessaro::crypto, libcurl for
# tessaro::http, libpng for tessaro::image, Expat for tessaro::xml, PCRE2 for tessaro::regex, SQLCipher for DeraRevi,
# Cairo and Pango for a library that draws.
find_package(OpenSSL 3 QUIET)
find_package(CURL QUIET)
find_package(PNG QUIET)
find_package(EXPAT QUIET)
pkg_check_modules(PCRE2 QUIET IMPORTED_TARGET libpcre2-8)
pkg_check_modules(SQLCIPHER QUIET IMPORTED_TARGET sqlcipher)
pkg_check_modules(PANGOCAIRO QUIET IMPORTED_TARGET pangocairo)

include("${CMAKE_CURRENT_LIST_DIR}/tessaro-targets.cmake")
