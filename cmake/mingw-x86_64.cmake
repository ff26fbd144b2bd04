# Cross build for Windows with MinGW-w64 (x86_64). The posix thread flavour of
# the compilers gives the C++ threads and mutexes the host library and the
# tests use; everything is linked statically (see CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test executables run under 64-bit Wine (Debian keeps its loaders in
# /usr/lib/wine; the Makefile gives them a prefix).
if(EXISTS /usr/lib/wine/wine64)
  set(wine_loader /usr/lib/wine/wine64)
else()
  set(wine_loader wine64)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_CURRENT_LIST_DIR}/../tests/wine-run.sh ${wine_loader})
