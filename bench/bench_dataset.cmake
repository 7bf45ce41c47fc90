find_package(SQLite3 REQUIRED)
xar_bench(bench_dataset platform_dataset SQLite::SQLite3)
