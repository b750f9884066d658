# Expressions: code generation run on the register machine, name resolution
# and aggregate collection against hand-made tables, the function and
# collation registries.
brimla_add_test(compile_expr_test
  SOURCES ${TEST_DIR}/expr_harness.cpp ${TEST_DIR}/expr_code_test.cpp
          ${TEST_DIR}/resolve_test.cpp ${TEST_DIR}/registry_test.cpp
  MODULES util os pager btree vm parse compile func vtab api)
