find_package(SQLite3 REQUIRED)
find_package(ODBC REQUIRED)
xar_bench(bench_odbc_fetch platform_dataset platform_db SQLite::SQLite3 ODBC::ODBC)
