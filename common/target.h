// The one place that knows which processor the build is for: the loops worth building twice
// name CLONED_FOR_AVX2, which on x86-64 builds them for AVX2 and for any x86-64 and lets the
// loader pick one, and elsewhere (aarch64, for one) builds them once, plainly, for the target;
// hand-written AVX2 kernels name BUILT_FOR_AVX2, and kernels built for 512-bit vectors
// BUILT_FOR_AVX512.
#pragma once

// An attribute cannot be a constant or come from a function, so these are the project's only
// macros:
// [[gnu::target_clones]] names x86 instruction sets, which other targets' compilers reject.
// Under ThreadSanitizer the loader would call the clones' resolver before the sanitizer's
// runtime is up, and crash; that build takes the plain loops.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GRAPHBATCH_NO_CLONES
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define GRAPHBATCH_NO_CLONES
#endif

#if defined(__x86_64__) && !defined(GRAPHBATCH_NO_CLONES)
#define CLONED_FOR_AVX2 [[gnu::target_clones("avx2", "default")]]
#else
#define CLONED_FOR_AVX2
#endif

// A kernel written for AVX2 by hand, with BMI's bit scans and popcnt, which every processor
// with AVX2 that it runs on has (its caller asks the processor for all three first). Defined
// only where such a kernel is built: on x86-64, and not under ThreadSanitizer, as above.
#if defined(__x86_64__) && !defined(GRAPHBATCH_NO_CLONES)
#define BUILT_FOR_AVX2 [[gnu::target("avx2,bmi,popcnt")]]
#endif

// A kernel built for AVX-512's 512-bit vectors, which its caller runs only where the processor
// (and the system, which must save those registers) has them; defined where BUILT_FOR_AVX2 is.
#if defined(BUILT_FOR_AVX2)
#define BUILT_FOR_AVX512 [[gnu::target("avx512f")]]
#endif
