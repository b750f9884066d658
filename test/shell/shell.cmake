brimla_add_test(test_shell_display SOURCES ${TEST_DIR}/display_test.cpp)
target_link_libraries(test_shell_display PRIVATE brimla_shell)
