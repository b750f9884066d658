brimla_add_test(test_shell_display SOURCES ${TEST_DIR}/display_test.cpp MODULES shell)
