# Compiler and linker settings that hold for every target.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Binaries find each other wherever build/PRESET/out/ is moved to.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(BRENLO_OUT_DIR ${PROJECT_BINARY_DIR}/out)

foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELEASE "-O2 -g1 -DNDEBUG")
  set(CMAKE_${lang}_FLAGS_DEBUG "-O1 -g1 -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS")
endforeach()

add_compile_options(
  -Wall -Wextra -Werror -Wformat=2
  # Designated initialisers leave members at their defaults on purpose.
  -Wno-missing-field-initializers
  # Log lines name their source relative to the repository.
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

# Hardening. The sanitizers make stricter checks of their own, which fortified calls would bypass.
add_compile_options(-fstack-protector-strong -fstack-clash-protection
  "$<$<CONFIG:Release>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(LINKER:-z,relro,-z,now,-z,noexecstack)

set(BRENLO_SANITIZE "" CACHE STRING "Value for -fsanitize=; every finding is fatal")
if(BRENLO_SANITIZE)
  add_compile_options(-fsanitize=${BRENLO_SANITIZE} -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${BRENLO_SANITIZE})
endif()

option(BRENLO_FUZZ "Build the fuzzers in place of the tests; needs clang" OFF)
if(BRENLO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link -Wthread-safety
    -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/tests/fuzz/ignorelist.txt)
endif()
