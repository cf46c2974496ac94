// Which builds of the kernels this processor runs, as the C library found out when the program
// started: asking the processor again (libgcc's check, which [[gnu::target_clones]] and
// __builtin_cpu_supports need) costs every run some 80 us of cpuid here, a few percent of a
// small batch. Each answer is false on a processor that is not x86-64, whose kernels are built
// once.
#pragma once

namespace graphio {

// AVX2 with BMI1 and popcnt: the kernels built BUILT_FOR_AVX2 (target.h).
bool runsAvx2();
// AVX-512F as well, with the system saving its registers: the kernels built BUILT_FOR_AVX512.
bool runsAvx512();
// The population count instruction alone, and with BMI1's lowest-bit clear.
bool runsPopcnt();
bool runsPopcntAndBmi();

} // namespace graphio
