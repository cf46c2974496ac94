// The processor's features behind processor.h: glibc's record of them where it keeps one
// (<sys/platform/x86.h>, glibc 2.33 and later), else libgcc's check.
#include "processor.h"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif

namespace graphio {

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
// "Active": the processor has it and the system lets programs use it (for vectors, saves
// their registers).
bool runsPopcnt() {
    return CPU_FEATURE_ACTIVE(POPCNT);
}

bool runsPopcntAndBmi() {
    return CPU_FEATURE_ACTIVE(POPCNT) && CPU_FEATURE_ACTIVE(BMI1);
}

bool runsAvx2() {
    return CPU_FEATURE_ACTIVE(AVX2) && runsPopcntAndBmi();
}

bool runsAvx512() {
    return CPU_FEATURE_ACTIVE(AVX512F) && runsAvx2();
}
#elif defined(__x86_64__)
// A C library that does not tell: the processor is asked.
bool runsPopcnt() {
    return __builtin_cpu_supports("popcnt");
}

bool runsPopcntAndBmi() {
    return __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
}

bool runsAvx2() {
    return __builtin_cpu_supports("avx2") && runsPopcntAndBmi();
}

bool runsAvx512() {
    return __builtin_cpu_supports("avx512f") && runsAvx2();
}
#else
bool runsPopcnt() {
    return false;
}

bool runsPopcntAndBmi() {
    return false;
}

bool runsAvx2() {
    return false;
}

bool runsAvx512() {
    return false;
}
#endif

} // namespace graphio
