# The register machine: program building, the interpreter loop, EXPLAIN,
# function contexts and the rowid queue.
brimla_add_test(vm_interp_test
  SOURCES ${TEST_DIR}/interp_test.cpp ${TEST_DIR}/program_test.cpp
          ${TEST_DIR}/func_test.cpp
  MODULES util vm btree pager os)
