xar_bench(bench_brevik_soap brevik_host brevik_service brevik_fakemc brevik_http_cliente)
add_dependencies(bench_brevik_soap Brevik)
target_compile_definitions(bench_brevik_soap PRIVATE BREVIK_LIBRARY="$<TARGET_FILE:Brevik>")
