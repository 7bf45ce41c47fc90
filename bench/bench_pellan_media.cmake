xar_bench(bench_pellan_media pellan)
