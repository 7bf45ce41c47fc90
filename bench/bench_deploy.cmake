xar_bench(bench_deploy corvane_deploy)
target_sources(bench_deploy PRIVATE
  ${PROJECT_SOURCE_DIR}/corvane/deploy/tests/CatalogFixture_support.cc
  ${PROJECT_SOURCE_DIR}/corvane/deploy/tests/CatalogFake_support.cc
  ${PROJECT_SOURCE_DIR}/corvane/deploy/tests/SchemaFixture_support.cc)
target_compile_definitions(bench_deploy PRIVATE XAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
