# Shared compile settings and the helpers that every folder uses to declare its targets.
# Sources are picked up by pattern so that adding a file needs no list edit:
#   src/*.cpp       library sources (files ending in _test.cpp and main.cpp are left out)
#   src/*_test.cpp  GoogleTest sources, one test binary per library

add_library(vantae_options INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(vantae_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                         -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
 -Wimplicit-fallthrough)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 at -O3 reports false -Wrestrict and -Wmaybe-uninitialized hits inside libstdc++.
    target_compile_options(vantae_options INTERFACE -Wno-restrict -Wno-maybe-uninitialized)
  endif()
  if(VANTAE_WERROR)
    target_compile_options(vantae_options INTERFACE -Werror)
  endif()
endif()
if(VANTAE_SANITIZE)
  list(JOIN VANTAE_SANITIZE "," _vantae_san)
  target_compile_options(vantae_options INTERFACE -fsanitize=${_vantae_san} -fno-omit-frame-pointer
                         -fno-sanitize-recover=all)
  target_link_options(vantae_options INTERFACE -fsanitize=${_vantae_san})
endif()
if(VANTAE_FUZZ)
  target_compile_options(vantae_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(vantae_options INTERFACE -fsanitize=address,undefined)
endif()

# One file per back end where the system is asked: foo_posix.cpp and foo_win32.cpp (and their
# foo_posix_test.cpp / foo_win32_test.cpp) sit side by side, and each build takes its own.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(VANTAE_OTHER_BACKEND "_posix(_test)?\\.cpp$")
else()
  set(VANTAE_OTHER_BACKEND "_win32(_test)?\\.cpp$")
endif()

# vantae_library(NAME DIR [PUBLIC_INCLUDE dir] [EXCLUDE regex...])
function(vantae_library name dir)
  cmake_parse_arguments(ARG "" "PUBLIC_INCLUDE" "EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER _srcs EXCLUDE REGEX "(_test|/main)\\.cpp$")
  list(FILTER _srcs EXCLUDE REGEX "${VANTAE_OTHER_BACKEND}")
  foreach(_ex IN LISTS ARG_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${_ex}")
  endforeach()
  add_library(${name} STATIC ${_srcs})
  target_link_libraries(${name} PRIVATE vantae_options)
  # A library with an include/ folder publishes only that; its src/ headers stay its own.
  if(ARG_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE} PRIVATE ${dir})
  else()
    target_include_directories(${name} PUBLIC ${dir})
  endif()
endfunction()

# vantae_tests(NAME DIR LIBS... [LABELS label...]) -> one GoogleTest binary
# from DIR/*_test.cpp, linked with the shared test helpers (vantae-test-util, under tests/util)
function(vantae_tests name dir)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  if(NOT VANTAE_TESTS)
    return()
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  list(FILTER _tests EXCLUDE REGEX "${VANTAE_OTHER_BACKEND}")
  if(NOT _tests)
    return()
  endif()
  add_executable(${name} ${_tests})
  # Unit tests sit beside the code and may use its private headers.
  target_include_directories(${name} PRIVATE ${dir})
  # The Windows build has the helpers only with the patcher's tree, and then only the folder.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} $<TARGET_NAME_IF_EXISTS:vantae-test-util>
                        vantae_options GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE VANTAE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                             VANTAE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Under an emulator the first start (a fresh Wine prefix) alone can take half a minute.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(_timeout 300)
  else()
    set(_timeout 60)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT ${_timeout} PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
