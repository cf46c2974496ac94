// The batch driver behind batch.h.
#include "batch.h"

#include "descriptor.h"
#include "parallel_batch.h"
#include "parser.h"

#include <csignal>
#include <cstring>

#include <unistd.h>

namespace graphio {

void forEachTask(const Helpers* helpers, std::size_t count,
                 const std::function<void(std::size_t)>& task) {
    if (helpers != nullptr && helpers->forEach) {
        helpers->forEach(count, task);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        task(i);
    }
}

void runBatch(Reader& in, Writer& out, const CaseSolver& solveCase) {
    int32_t testNo = readTestCount(in);
    while (testNo > 0 && ok(in) && ok(out)) {
        --testNo;
        in.beginCase();
        solveCase(in, out);
    }
}

std::string batchReport(const char* program, const Reader& in, const Writer& out) {
    return batchReport(program, in.error(), out);
}

std::string batchReport(const char* program, std::string_view inputError, const Writer& out) {
    std::string report;
    if (!inputError.empty()) {
        report += std::string(program) + ": error: ";
        report += inputError;
        report += "\n";
    }
    if (!ok(out)) {
        report += std::string(program) +
                  ": error: cannot write standard output: " + std::strerror(out.errorNumber()) +
                  "\n";
    }
    return report;
}

int finishBatch(const char* program, Reader& in, Writer& out) {
    return finishBatch(program, in.error(), out);
}

int finishBatch(const char* program, std::string_view inputError, Writer& out) {
    out.flush();
    const std::string report = batchReport(program, inputError, out);
    if (report.empty()) {
        return 0;
    }
    // Nothing more can be done if standard error is gone too.
    [[maybe_unused]] const int ignored = writeAll(STDERR_FILENO, report);
    return 1;
}

int runProgram(const char* program, const SolverFactory& newSolver, int workers) {
    // A reader that goes away early is a write error to report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    Writer out = Writer::toDescriptor(STDOUT_FILENO);
    Reader in = Reader::fromDescriptor(STDIN_FILENO, [&out] {
        out.flush();
        return out.ok();
    });
    std::string inputError;
    if (workers == 0) {
        runBatch(in, out, newSolver().solveCase);
        inputError = in.error();
    } else {
        // Fed through a pipe of the usual 64 KiB, the reading thread would wait for its writer
        // every 64 KiB, and the workers with it: the pipe, not the workers, would set the pace.
        widenPipe(STDIN_FILENO);
        inputError = runBatchInParallel(in, STDIN_FILENO, out, newSolver, workers);
    }
    // Only a whole batch ends at a known place: after an error the rest is not worth reading.
    if (inputError.empty() && ok(in) && ok(out)) {
        in.returnUnread();
    }
    return finishBatch(program, inputError, out);
}

} // namespace graphio
