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

# The engine's golden outputs, the deterministic functions and the rate
# converter against its plain model (both of its cascades), linked directly.
add_executable(engine_tests unit/GoldenOutputTest.cpp unit/DeterministicMathTest.cpp unit/MultirateTest.cpp)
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

# The VST 3 bundle through our VST 3 host: the VST 2.4 module's golden
# hashes and the rest of its tests, under Wine.
add_executable(vst3_module_tests vst3/Vst3ModuleTest.cpp)
target_link_libraries(vst3_module_tests PRIVATE vst3host vsthost testsinger GTest::gtest_main)
target_compile_definitions(vst3_module_tests PRIVATE ENSEMBLIX_MODULE_PATH="${ENSEMBLIX_MODULE_PATH}"
  ENSEMBLIX_VST3_BUNDLE="${ENSEMBLIX_VST3_BUNDLE}")
add_dependencies(vst3_module_tests Ensemblix Ensemblix_vst3)
add_test(NAME windows.vst3_module_tests COMMAND vst3_module_tests)
add_test(NAME windows.vst3_exports
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/vst3/check-vst3-exports.sh $<TARGET_FILE:Ensemblix_vst3> ${pe_kind})

# The editor in a real Win32 window, driven by real input. It needs a
# display: under Wine, the X11 graphics driver on an X server, so
# scripts/windows-tests.sh runs the tests labelled "display" apart, under Xvfb.
add_executable(window_tests window/Win32EditorTest.cpp)
target_link_libraries(window_tests PRIVATE vsthost ensemblix_gui ensemblix_resources GTest::gtest_main gdi32 user32)
target_compile_definitions(window_tests PRIVATE ENSEMBLIX_MODULE_PATH="${ENSEMBLIX_MODULE_PATH}")
add_dependencies(window_tests Ensemblix)
add_test(NAME windows.editor_window COMMAND window_tests)
set_tests_properties(windows.editor_window PROPERTIES LABELS display)

# The host-grade validation suite against the DLL.
add_subdirectory(validate)

# The VST 3 view in a real Win32 window, on its own timer.
add_executable(vst3_window_tests window/Vst3Win32ViewTest.cpp)
target_link_libraries(vst3_window_tests PRIVATE vst3host vsthost GTest::gtest_main gdi32 user32)
target_compile_definitions(vst3_window_tests PRIVATE ENSEMBLIX_MODULE_PATH="${ENSEMBLIX_MODULE_PATH}"
  ENSEMBLIX_VST3_BUNDLE="${ENSEMBLIX_VST3_BUNDLE}")
add_dependencies(vst3_window_tests Ensemblix Ensemblix_vst3)
add_test(NAME windows.vst3_editor_window COMMAND vst3_window_tests)
set_tests_properties(windows.vst3_editor_window PROPERTIES LABELS display)
