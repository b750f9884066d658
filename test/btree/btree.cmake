# B-tree tests: file format and cursors, the randomized model test, the
# integrity check and damaged files, auto-vacuum, shared cache, overflow
# chains with zero tails under change.
brimla_add_test(btree_test
  SOURCES ${TEST_DIR}/btree_format_test.cpp ${TEST_DIR}/btree_check_test.cpp
          ${TEST_DIR}/btree_vacuum_test.cpp ${TEST_DIR}/btree_shared_test.cpp
  MODULES util os pager btree)
brimla_add_test(btree_model_test
  SOURCES ${TEST_DIR}/btree_model_test.cpp ${TEST_DIR}/btree_corrupt_test.cpp
          ${TEST_DIR}/btree_overflow_test.cpp
  MODULES util os pager btree)
