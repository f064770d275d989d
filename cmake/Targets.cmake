# The kinds of target in this tree. Each takes SOURCES and DEPS.

include(GoogleTest)

function(brenlo_configure target scope)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  target_sources(${target} PRIVATE ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} ${scope} ${ARG_DEPS})
endfunction()

# One folder's code, linked into whatever uses it.
function(brenlo_add_library target)
  add_library(${target} STATIC)
  brenlo_configure(${target} PUBLIC ${ARGN})
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# A shared library in build/PRESET/out/.
function(brenlo_add_shared_library target)
  add_library(${target} SHARED)
  brenlo_configure(${target} PRIVATE ${ARGN})
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${BRENLO_OUT_DIR})
endfunction()

# A program in build/PRESET/out/.
function(brenlo_add_program target)
  add_executable(${target})
  brenlo_configure(${target} PRIVATE ${ARGN})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${BRENLO_OUT_DIR})
endfunction()

# A GoogleTest program. CTest runs each of its tests in a process of its own.
function(brenlo_add_test target)
  add_executable(${target})
  brenlo_configure(${target} PRIVATE ${ARGN})
  target_link_libraries(${target} PRIVATE test_support GTest::gmock_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 300)
endfunction()
