// The parse-only floor of the benchmarks: reads a batch with the programs' own reader and
// sums every number in it, solving nothing, so its time is what reading alone costs.
#include "graphio.h"

#include <cstdint>
#include <cstdio>

namespace {

std::int64_t sum = 0;

void sumCase(graphio::Reader& in, graphio::Writer& /*out*/) {
    const graphio::CaseHeader header = graphio::readCaseHeader(in);
    std::int64_t caseSum = header.n + header.m; // a local sum stays in a register
    for (int32_t m = header.m; m > 0 && ok(in); --m) {
        const graphio::Edge e = graphio::readEdge(in, header.n);
        caseSum += e.x + e.y + e.z;
    }
    sum += caseSum;
}

} // namespace

int main() {
    graphio::Writer out = graphio::standardOutput();
    graphio::Reader in = graphio::standardInput(out);
    graphio::runBatch(in, out, sumCase);
    const int status = graphio::finishBatch("parse-floor", in, out);
    std::printf("%lld\n", static_cast<long long>(sum));
    return status;
}
