# VornelDeps.cmake -- libqrencode and libpng, as the imported targets
# Vornel::qrencode and PNG::PNG.
#
# libqrencode comes from pkg-config when it is there, else from its header
# and library (find_path/find_library), so that a build without pkg-config
# (MSVC, Android's NDK) is not blocked; libpng from CMake's FindPNG, which
# needs no pkg-config. With VORNEL_STATIC_DEPS the static libraries are
# taken (libqrencode.a, libpng16.a, libz.a): pkg-config is not asked, and
# only .a files are searched, in CMAKE_PREFIX_PATH first (where
# scripts/single-file.sh builds all three position-independent) and then
# the system's folders (Debian ships libpng16.a and libz.a, which serve a
# program but, not being position-independent, not a shared library).

option(VORNEL_STATIC_DEPS "Link libqrencode, libpng and zlib statically" OFF)

if(VORNEL_STATIC_DEPS)
  set(_vornel_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
else()
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(QRENCODE QUIET IMPORTED_TARGET libqrencode)
  endif()
endif()

if(TARGET PkgConfig::QRENCODE)
  add_library(Vornel::qrencode INTERFACE IMPORTED)
  target_link_libraries(Vornel::qrencode INTERFACE PkgConfig::QRENCODE)
else()
  find_path(QRENCODE_INCLUDE_DIR qrencode.h)
  find_library(QRENCODE_LIBRARY NAMES qrencode)
  if(NOT QRENCODE_INCLUDE_DIR OR NOT QRENCODE_LIBRARY)
    message(FATAL_ERROR "libqrencode not found (qrencode.h: ${QRENCODE_INCLUDE_DIR}, "
      "library: ${QRENCODE_LIBRARY}): install its development files, or give "
      "QRENCODE_INCLUDE_DIR and QRENCODE_LIBRARY")
  endif()
  message(STATUS "libqrencode: ${QRENCODE_LIBRARY}, headers ${QRENCODE_INCLUDE_DIR}")
  add_library(Vornel::qrencode INTERFACE IMPORTED)
  target_include_directories(Vornel::qrencode INTERFACE ${QRENCODE_INCLUDE_DIR})
  target_link_libraries(Vornel::qrencode INTERFACE ${QRENCODE_LIBRARY})
  # The static library's lock is pthread's.
  if(VORNEL_STATIC_DEPS)
    find_package(Threads REQUIRED)
    target_link_libraries(Vornel::qrencode INTERFACE Threads::Threads)
  endif()
endif()

find_package(PNG 1.6 REQUIRED)

if(VORNEL_STATIC_DEPS)
  set(CMAKE_FIND_LIBRARY_SUFFIXES ${_vornel_suffixes})
  foreach(_lib ${QRENCODE_LIBRARY} ${PNG_LIBRARY} ${ZLIB_LIBRARY})
    if(NOT _lib MATCHES "\\.a$")
      message(FATAL_ERROR "VORNEL_STATIC_DEPS: ${_lib} is not a static library")
    endif()
  endforeach()
endif()
