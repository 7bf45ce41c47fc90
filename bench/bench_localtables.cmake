find_package(SQLite3 REQUIRED)
xar_bench(bench_localtables corvane_datamodules platform_db SQLite::SQLite3)
