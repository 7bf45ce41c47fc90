xar_bench(bench_rtl common platform_rtl)
