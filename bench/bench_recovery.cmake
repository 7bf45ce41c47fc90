find_package(ODBC REQUIRED)
xar_bench(bench_recovery corvane_service ODBC::ODBC)
