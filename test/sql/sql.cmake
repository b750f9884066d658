# The file-driven SQL cases: one CTest entry per .test file, run through the
# public API by the runner (see runner.cpp for the format).
add_executable(brimla_sql_runner ${TEST_DIR}/runner.cpp)
target_link_libraries(brimla_sql_runner PRIVATE brimla_static Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(brimla_sql_runner PRIVATE ${PROJECT_SOURCE_DIR}/include)
file(GLOB sql_cases CONFIGURE_DEPENDS ${TEST_DIR}/*.test)
foreach(case ${sql_cases})
  get_filename_component(topic ${case} NAME_WE)
  add_test(NAME sql.${topic} COMMAND brimla_sql_runner ${case})
  add_test(NAME sql.${topic}.small_cache COMMAND brimla_sql_runner --file --small-cache ${case})
endforeach()
