find_package(SQLite3 REQUIRED)
xar_bench(bench_localtables platform_db SQLite::SQLite3)
