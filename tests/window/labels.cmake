# Read by ctest after the window tests were discovered (tests/window/CMakeLists.txt).
set_tests_properties(${window_tests_TESTS} PROPERTIES LABELS "gui;tsan")
