# The WHERE planner: term analysis, cost model and loop code on hand-made
# tables.
brimla_add_test(compile_where_test
  SOURCES ${TEST_DIR}/where_test.cpp
  MODULES util os pager btree vm parse compile func vtab api)
# Random WHERE clauses and random changes on an indexed table against an
# unindexed copy.
brimla_add_test(compile_differential_test
  SOURCES ${TEST_DIR}/differential_test.cpp
  MODULES util os pager btree vm parse compile func vtab api)
