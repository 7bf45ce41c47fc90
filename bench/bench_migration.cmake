find_package(ODBC REQUIRED)
xar_bench(bench_migration corvane_datamodules ODBC::ODBC)
target_sources(bench_migration PRIVATE ${PROJECT_SOURCE_DIR}/platform/db/tests/PgCluster_support.cc)
