# mingw-w64-x86_64.cmake -- CMake toolchain file for Windows x64 with
# Debian's mingw-w64 cross compilers:
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#       -DVORNEL_MINGW_ROOT=/opt/vornel/mingw/deps ...
#
# The compilers of the posix thread model (x86_64-w64-mingw32-gcc-posix,
# -g++-posix): the win32 model's libstdc++ has no std::mutex or
# std::condition_variable, which the batch's workers use. Libraries and
# headers are looked for only below VORNEL_MINGW_ROOT (a list of folders,
# the cross-built libraries), programs only on the build machine.
# scripts/windows.sh builds the libraries and both DLLs with it.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VORNEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORNEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORNEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VORNEL_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${VORNEL_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${VORNEL_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

# The try_compile projects of a configure see the same root.
set(VORNEL_MINGW_ROOT "" CACHE STRING "Folders of the cross-built libraries (a list)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORNEL_MINGW_ROOT)
set(CMAKE_FIND_ROOT_PATH /usr/${VORNEL_MINGW_TRIPLET} ${VORNEL_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (libqrencode's module) reads only the root's modules.
set(_vornel_pc "")
foreach(_root ${VORNEL_MINGW_ROOT})
  list(APPEND _vornel_pc ${_root}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" _vornel_pc "${_vornel_pc}")
set(ENV{PKG_CONFIG_LIBDIR} "${_vornel_pc}")
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
