// The parse-only floor of the benchmarks: reads a batch as both programs' one-thread run does
// (runBatch, then readCaseHeader and forEachEdge for every case, with the same checks) and sums
// every header and edge, solving nothing, so its time is what reading alone costs one thread.
#include "graphio.h"

#include <cstdint>
#include <cstdio>

#include <unistd.h>

namespace {

std::int64_t sumCase(graphio::Reader& in) {
    const graphio::CaseHeader header = graphio::readCaseHeader(in);
    std::int64_t caseSum = header.n + header.m; // a local sum stays in a register
    graphio::forEachEdge(in, header.n, header.m, [&caseSum](const graphio::Edge& e) {
        // Widened first: three 32-bit fields may overflow 32 bits.
        caseSum += std::int64_t{e.x} + e.y + e.z;
    });
    return caseSum;
}

} // namespace

int main() {
    std::int64_t sum = 0;
    graphio::Writer out = graphio::Writer::toDescriptor(STDOUT_FILENO);
    graphio::Reader in = graphio::Reader::fromDescriptor(STDIN_FILENO, [&out] {
        out.flush();
        return out.ok();
    });
    graphio::runBatch(in, out, [&sum](graphio::Reader& r, graphio::Writer&) { sum += sumCase(r); });
    const int status = graphio::finishBatch("parse-floor", in, out);
    std::printf("%lld\n", static_cast<long long>(sum));
    return status;
}
