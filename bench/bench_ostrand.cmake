if(TARGET ostrand_testing)
  xar_bench(bench_ostrand ostrand ostrand_testing)
endif()
