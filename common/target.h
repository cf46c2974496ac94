// The one place that knows which processor the build is for: kernels written or built for
// AVX2 name BUILT_FOR_AVX2, and kernels built for 512-bit vectors BUILT_FOR_AVX512. Each has a
// plain build beside it, and its caller picks one by what the processor runs (processor.h), so
// every build of a kernel can be run and tested on a processor that has them all.
#pragma once

// An attribute cannot be a constant or come from a function, so these are the project's only
// macros.

// A kernel for AVX2, with BMI's bit scans and popcnt, which every processor with AVX2 that it
// runs on has (runsAvx2 asks for all three). Defined only where such a kernel is built: on
// x86-64.
#if defined(__x86_64__)
#define BUILT_FOR_AVX2 [[gnu::target("avx2,bmi,popcnt")]]
#endif

// A kernel built for AVX-512's 512-bit vectors, which its caller runs only where the processor
// (and the system, which must save those registers) has them; defined where BUILT_FOR_AVX2 is.
#if defined(BUILT_FOR_AVX2)
#define BUILT_FOR_AVX512 [[gnu::target("avx512f")]]
#endif
