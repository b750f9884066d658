# The register machine: program building, the interpreter loop, EXPLAIN,
# function contexts, the rowid queue, and the cursor, record, transaction and
# commit instructions on real database files.
brimla_add_test(vm_interp_test
  SOURCES ${TEST_DIR}/interp_test.cpp ${TEST_DIR}/program_test.cpp
          ${TEST_DIR}/func_test.cpp ${TEST_DIR}/cursor_test.cpp ${TEST_DIR}/txn_test.cpp
  MODULES util vm btree pager os)
