#pragma once

// libhdf5 sets memory aside as a damaged file says (a group's name heap, an
// object header of gigabytes) before any check of ours can run. In a normal
// build an impossible amount fails in malloc or the read that follows fails,
// and libhdf5 reports an error. Here ASan is asked to return null for any
// single request above 2 GB, below libFuzzer's own limit (-rss_limit_mb in
// run-fuzzers.sh) that would otherwise stop the run on the request itself.
// Memory actually used still counts against that limit.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}
