# Cross build for Windows with MinGW-w64 (i686). The posix thread flavour of
# the compilers gives the C++ threads and mutexes the host library and the
# tests use; everything is linked statically (see CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test executables run under 32-bit Wine (Debian keeps its loaders in
# /usr/lib/wine; the Makefile gives them a prefix).
if(EXISTS /usr/lib/wine/wine)
  set(wine_loader /usr/lib/wine/wine)
else()
  set(wine_loader wine)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/../tests/wine-run.sh ${wine_loader})
