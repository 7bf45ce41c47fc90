find_package(ODBC REQUIRED)
xar_bench(bench_directdata corvane_datamodules ODBC::ODBC)
