# Every library comes from a Debian package; scripts/packages.txt lists them.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# The module.
pkg_check_modules(Event REQUIRED IMPORTED_TARGET libevent_core libevent_pthreads)
pkg_check_modules(Pcre REQUIRED IMPORTED_TARGET libpcre)
pkg_check_modules(ProtobufC REQUIRED IMPORTED_TARGET libprotobuf-c)
pkg_check_modules(RapidJson REQUIRED IMPORTED_TARGET RapidJSON)
pkg_check_modules(Re2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(TinyXml2 REQUIRED IMPORTED_TARGET tinyxml2)
# Debian's re2.pc would pin the language standard.
set_property(TARGET PkgConfig::Re2 PROPERTY INTERFACE_COMPILE_OPTIONS "")
target_compile_definitions(PkgConfig::RapidJson INTERFACE RAPIDJSON_HAS_STDSTRING=1)

# The stand-ins.
pkg_check_modules(Crypto REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(Curl REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(Snappy REQUIRED IMPORTED_TARGET snappy)
find_package(CLI11 CONFIG REQUIRED)

# Tests and benchmarks.
pkg_check_modules(HttpLib REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(GTest CONFIG REQUIRED)
find_package(benchmark CONFIG REQUIRED)
