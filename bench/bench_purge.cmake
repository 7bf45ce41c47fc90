find_package(ODBC REQUIRED)
xar_bench(bench_purge corvane_datamodules ODBC::ODBC)
