#include <benchmark/benchmark.h>

#include <thread>

// Every case is timed in a process that has had a second thread, as the client always has: the C
// library's locks and ours take cheaper paths while a process has one thread only, so a case timed
// before the first threaded case ran would compare unlike states with its peer.
int main(int argc, char** argv)
{
    std::thread([] {}).join();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
