// The entry points of the probe module (probe_module.cpp), which probe_host.cpp finds by name.
#pragma once

#include <cstddef>

#define LMV_PROBE_EXPORT extern "C" __attribute__((visibility("default")))

LMV_PROBE_EXPORT int lmv_probe_throw_across_frames(int depth);
LMV_PROBE_EXPORT int lmv_probe_catch_bad_alloc(std::size_t bytes);
LMV_PROBE_EXPORT double lmv_probe_exp_on_a_thread(double x);
