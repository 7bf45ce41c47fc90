// Under the sanitizers a failed allocation returns null, as it does without
// them, so that the out-of-memory paths can be tested.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
