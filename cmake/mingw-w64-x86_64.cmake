# Cross build for Windows x86-64 with Debian's mingw-w64 (posix thread model), linked statically,
# with the libraries that scripts/windows-deps builds. Run `scripts/setup` first, then
# `cmake --preset windows`. VANTAE_WINDOWS_DEPS (cache variable or environment) names the
# libraries' folder; unset, the `current` folder that the script last published is used.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vantae_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vantae_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vantae_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_vantae_triple}-windres)
# The compilers' -posix suffix hides the binutils prefix from CMake, which would fall back to the
# host's ar and ranlib.
set(CMAKE_AR /usr/bin/${_vantae_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${_vantae_triple}-ranlib CACHE FILEPATH "")
set(VANTAE_OBJDUMP /usr/bin/${_vantae_triple}-objdump CACHE FILEPATH "objdump for Windows images")

# No DLL beside the programs other than the system's: the C and C++ runtimes and winpthreads are
# linked in, and only static archives are looked for.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)

if(NOT VANTAE_WINDOWS_DEPS AND DEFINED ENV{VANTAE_WINDOWS_DEPS})
  set(VANTAE_WINDOWS_DEPS "$ENV{VANTAE_WINDOWS_DEPS}")
endif()
if(NOT VANTAE_WINDOWS_DEPS)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_vantae_user_cache "$ENV{XDG_CACHE_HOME}")
  else()
    set(_vantae_user_cache "$ENV{HOME}/.cache")
  endif()
  foreach(_dir /var/cache/vantae-windows-deps/current
          ${_vantae_user_cache}/vantae-windows-deps/current)
    if(EXISTS ${_dir}/vantae-windows-deps.txt)
      # The link's target, so that a later build of other libraries leaves this tree's alone.
      file(REAL_PATH ${_dir} VANTAE_WINDOWS_DEPS)
      break()
    endif()
  endforeach()
endif()
if(NOT VANTAE_WINDOWS_DEPS OR NOT EXISTS ${VANTAE_WINDOWS_DEPS}/vantae-windows-deps.txt)
  message(FATAL_ERROR "The Windows libraries are missing: run scripts/setup (or "
                      "scripts/windows-deps), then configure again.")
endif()
# A tree configured before with another folder forgets what it found there.
if(DEFINED CACHE{_VANTAE_WINDOWS_DEPS_USED} AND
   NOT "$CACHE{_VANTAE_WINDOWS_DEPS_USED}" STREQUAL VANTAE_WINDOWS_DEPS)
  get_cmake_property(_vantae_cached CACHE_VARIABLES)
  foreach(_var IN LISTS _vantae_cached)
    string(FIND "$CACHE{${_var}}" "$CACHE{_VANTAE_WINDOWS_DEPS_USED}" _at)
    if(_at EQUAL 0)
      unset(${_var} CACHE)
    endif()
  endforeach()
endif()
set(_VANTAE_WINDOWS_DEPS_USED ${VANTAE_WINDOWS_DEPS} CACHE INTERNAL "")
set(VANTAE_WINDOWS_DEPS ${VANTAE_WINDOWS_DEPS} CACHE PATH "Folder of the Windows libraries" FORCE)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTAE_WINDOWS_DEPS)

# nlohmann-json and tl-expected are header-only: the Linux packages' headers and CMake files are
# reached through a folder that holds links to them alone, since adding /usr/include itself would
# put glibc's headers in front of mingw-w64's.
set(_vantae_linux_headers ${CMAKE_BINARY_DIR}/linux-headers)
if(NOT CMAKE_IN_TRY_COMPILE)
  foreach(_link include/nlohmann include/tl share/cmake/nlohmann_json share/cmake/tl-expected)
    if(NOT EXISTS ${_vantae_linux_headers}/${_link})
      get_filename_component(_parent ${_vantae_linux_headers}/${_link} DIRECTORY)
      file(MAKE_DIRECTORY ${_parent})
      file(CREATE_LINK /usr/${_link} ${_vantae_linux_headers}/${_link} SYMBOLIC)
    endif()
  endforeach()
endif()

set(CMAKE_FIND_ROOT_PATH ${VANTAE_WINDOWS_DEPS} /usr/${_vantae_triple} ${_vantae_linux_headers})
set(CMAKE_PREFIX_PATH ${VANTAE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the test programs (and GoogleTest's discovery runs them at build time) under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/lib/wine-run)
