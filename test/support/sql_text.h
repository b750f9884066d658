// Query results as text, for tests that compare them with expected strings.
//
//   sqlRows(db, "SELECT a, b FROM t")     -> {"1|x", "2|NULL"}
//   sqlRowsText(db, "SELECT a, b FROM t") -> "1|x;2|NULL"
//   sqlFirstValue(db, "SELECT count(*) FROM t") -> "2"
//
// A statement that fails to compile or to run shows as an error text instead
// ("error: <message>", or "ERR:<message>" for sqlFirstValue), so that a
// comparison with the expected rows fails with the reason in view.
#pragma once

#include <string>
#include <vector>

#include "brimla3.h"

// Every row, its values joined by "|", NULL as "NULL".
std::vector<std::string> sqlRows(brimla3 *db, const std::string &sql);
// The same rows joined by ";".
std::string sqlRowsText(brimla3 *db, const std::string &sql);
// The first value of the first row; "" when there is no row.
std::string sqlFirstValue(brimla3 *db, const std::string &sql);
