find_package(ODBC REQUIRED)
xar_bench(bench_datamodules corvane_datamodules ODBC::ODBC)
