// A copy whose stores bypass the cache, for bytes that another core reads next: ordinary stores
// would first fetch each line of the destination, often from the cache of the core that last
// read it. The parallel batch copies its input into job buffers with it.
#pragma once

#include <cstddef>

namespace graphio {

// Copies n bytes from `from` to `to` (which do not overlap) with non-temporal stores where the
// processor has them, then fences them, so that a lock released after it publishes the bytes.
void copyBypassingCache(char* to, const char* from, std::size_t n);

// The same copy with ordinary stores: the plain twin, and the copy on other processors.
void copyPlainly(char* to, const char* from, std::size_t n);

} // namespace graphio
