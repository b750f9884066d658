brimla_add_test(test_shell_display SOURCES ${TEST_DIR}/display_test.cpp)
target_link_libraries(test_shell_display PRIVATE brimla_shell)

# Runs the shell program itself with arguments and standard input.
brimla_add_test(test_shell_program SOURCES ${TEST_DIR}/shell_program_test.cpp)
add_dependencies(test_shell_program brimla)
target_compile_definitions(test_shell_program PRIVATE BRIMLA_SHELL_PATH="$<TARGET_FILE:brimla>")

brimla_add_test(test_shell_sql SOURCES ${TEST_DIR}/shell_sql_test.cpp)
add_dependencies(test_shell_sql brimla)
target_compile_definitions(test_shell_sql PRIVATE BRIMLA_SHELL_PATH="$<TARGET_FILE:brimla>")

brimla_add_test(test_shell_tty SOURCES ${TEST_DIR}/shell_tty_test.cpp)
add_dependencies(test_shell_tty brimla)
target_compile_definitions(test_shell_tty PRIVATE BRIMLA_SHELL_PATH="$<TARGET_FILE:brimla>")
target_link_libraries(test_shell_tty PRIVATE util)
