// bench_clock: runs one program with this process's standard input, output and error, and
// writes its wall time, its CPU time and its peak resident memory to a report file:
//
//     bench_clock REPORT PROGRAM [ARGUMENT...]
//
// The report is one line, "wall user system peak": seconds, seconds, seconds, kilobytes. The
// exit status is the program's (128 + the signal's number when a signal ended it, 127 when it
// could not be started). The clock runs from just before the program is spawned until it has
// been waited for, so the time is the program's own (its start, its run and its exit): a
// script that spawned the program itself would add its own fork to every run, and spawning it
// through /usr/bin/time adds another program's start. On this machine a run of /bin/true took
// 3.9 to 4.3 ms from Python through /usr/bin/time, and 1.4 ms under this clock.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double secondsOf(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double secondsOf(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_clock REPORT PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    std::FILE* report = std::fopen(argv[1], "w");
    if (report == nullptr) {
        std::fprintf(stderr, "bench_clock: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = 0;
    const int refused = posix_spawnp(&child, argv[2], nullptr, nullptr, argv + 2, environ);
    if (refused != 0) {
        std::fprintf(stderr, "bench_clock: cannot run %s: %s\n", argv[2], std::strerror(refused));
        std::fclose(report);
        return 127;
    }
    int waitStatus = 0;
    rusage usage{};
    while (wait4(child, &waitStatus, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "bench_clock: wait: %s\n", std::strerror(errno));
            std::fclose(report);
            return 2;
        }
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    std::fprintf(report, "%.6f %.6f %.6f %ld\n", secondsOf(end) - secondsOf(start),
                 secondsOf(usage.ru_utime), secondsOf(usage.ru_stime), usage.ru_maxrss);
    if (std::fclose(report) != 0) {
        std::fprintf(stderr, "bench_clock: cannot write %s\n", argv[1]);
        return 2;
    }
    return statusOf(waitStatus);
}
