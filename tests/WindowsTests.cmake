# The Windows build's tests: the module tests, the golden outputs and the
# allocation failures, run under Wine (the toolchain's emulator), and the
# DLL's PE headers read on the build machine.

# GoogleTest from the sources Debian ships with libgtest-dev, built by the
# cross compiler.
set(ENSEMBLIX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ENSEMBLIX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(ENSEMBLIX_MODULE_PATH $<TARGET_FILE:Ensemblix>)

add_library(testsinger STATIC support/TestSinger.cpp)
target_include_directories(testsinger PUBLIC ${PROJECT_SOURCE_DIR})

# The engine's golden outputs and the deterministic functions, linked directly.
add_executable(engine_tests unit/GoldenOutputTest.cpp unit/DeterministicMathTest.cpp)
target_link_libraries(engine_tests PRIVATE ensemblix_engine testsinger GTest::gtest_main)
# The accuracy of sine and cosine is measured on Linux only: MinGW's long
# double sinl and cosl, the reference, reduce large arguments inexactly (the
# x87 instructions). The bit hashes and the golden outputs run here too.
add_test(NAME windows.engine_tests COMMAND engine_tests
  --gtest_filter=-DeterministicSine.RandomArgumentsWithinOneUlp:DeterministicSine.EdgeArgumentsWithinOneUlp:DeterministicCosine.WithinOneUlp)

# The built DLL, loaded the way a host loads it.
# With the editor's offscreen tests: the same pixels as on Linux, drawn by the
# toolkit linked here over the same bitmaps.
add_executable(module_tests module/ModuleTest.cpp module/ModuleGoldenTest.cpp module/WindowsModuleTest.cpp
  module/EditorModuleTest.cpp)
target_link_libraries(module_tests PRIVATE vsthost testsinger ensemblix_gui ensemblix_resources GTest::gtest_main version)
target_compile_definitions(module_tests PRIVATE ENSEMBLIX_MODULE_PATH="${ENSEMBLIX_MODULE_PATH}")
add_dependencies(module_tests Ensemblix)
add_test(NAME windows.module_tests COMMAND module_tests)

add_executable(thread_tests module/ThreadTest.cpp)
target_link_libraries(thread_tests PRIVATE vsthost GTest::gtest_main)
target_compile_definitions(thread_tests PRIVATE ENSEMBLIX_MODULE_PATH="${ENSEMBLIX_MODULE_PATH}")
add_dependencies(thread_tests Ensemblix)
add_test(NAME windows.thread_tests COMMAND thread_tests)

add_executable(allocation_tests module/AllocationFailureTest.cpp)
target_link_libraries(allocation_tests PRIVATE vsthost GTest::gtest_main)
target_compile_definitions(allocation_tests PRIVATE ENSEMBLIX_MODULE_PATH="${ENSEMBLIX_MODULE_PATH}")
add_dependencies(allocation_tests Ensemblix)
add_test(NAME windows.allocation_tests COMMAND allocation_tests)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(pe_kind pe32+)
else()
  set(pe_kind pe32)
endif()
add_test(NAME windows.pe_headers
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/module/check-pe.sh ${ENSEMBLIX_MODULE_PATH} ${pe_kind})
