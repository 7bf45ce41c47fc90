xar_bench(bench_fields common)
