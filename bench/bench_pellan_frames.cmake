xar_bench(bench_pellan_frames pellan)
