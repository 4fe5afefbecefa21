// The file-backed distance store against the in-memory one where it starts to
// matter: 20,000 Gaussian points in 20 dimensions (a 3.3 GB store), squared
// Euclidean distances, average, complete and Ward linkage through the
// clustering entry. Run it alone, pinned to two CPUs of a quiet machine:
//
//     taskset -c 6,7 build/core/zelk_bench --benchmark_filter=BM_FileBackedClustering
//
// Every clustering runs in a process of its own, with as many threads as it
// may use CPUs, and reports for each store its wall time (ram_s, file_s), its
// peak resident memory (VmHWM: ram_peak_MiB, file_peak_MiB), the peaks of
// its anonymous and file-backed parts taken apart (RssAnon, RssFile, sampled
// every 10 ms: *_anon_peak_MiB, *_file_peak_MiB), and the bytes it caused to
// be written to disk (/proc/self/io write_bytes: *_written_GiB), and the
// ratios of the file-backed store to the in-memory one (time_ratio,
// peak_ratio) and of its written bytes to the store's size (written_ratio).
// The merge lists of the two stores must be identical.
#include "own_process.h"
#include "process_memory.h"
#include "stopwatch.h"

#include "clustering/linkage_dispatch.h"

#include <sched.h>

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace agglo = zelk::ml_methods::clustering::hierarchical::agglomerative;
using bench_own_process::Values;
using bench_stopwatch::Clock;
using bench_stopwatch::secondsSince;

constexpr Eigen::Index kItems = 20000;
constexpr Eigen::Index kDimensions = 20;

// A "name: value" line of /proc/self/io; 0 when it is missing.
double ioCounter(const std::string& key) {
    std::ifstream io("/proc/self/io");
    std::string word;
    double value = 0.0;
    while (io >> word >> value) {
        if (word == key) return value;
    }
    return 0.0;
}

// Peaks of RssAnon and RssFile while it lives, read every 10 ms.
class RssSampler {
public:
    RssSampler() : thread_([this] { run(); }) {}
    ~RssSampler() { stop(); }
    RssSampler(const RssSampler&) = delete;
    RssSampler& operator=(const RssSampler&) = delete;

    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double anonPeakMiB() const { return anon_; }
    double filePeakMiB() const { return file_; }

private:
    void run() {
        while (!done_) {
            sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sample();
    }
    void sample() {
        anon_ = std::max(anon_, bench_memory::statusMiB("RssAnon:"));
        file_ = std::max(file_, bench_memory::statusMiB("RssFile:"));
    }

    std::atomic<bool> done_{false};
    double anon_ = 0.0;
    double file_ = 0.0;
    std::thread thread_;
};

int allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// The clustering of one store in this process; the merge list travels back
// as a checksum that any difference in an id, height or size changes.
Values clusterHere(agglo::LinkageMethod linkage, bool use_mmap) {
    std::mt19937_64 engine(20000);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd X(kDimensions, kItems);
    for (Eigen::Index k = 0; k < X.size(); ++k) X.data()[k] = normal(engine);
    const int threads = allowedCpus();

    const double resident_before = bench_memory::statusMiB("VmRSS:");
    bench_memory::resetPeakMemory();
    const double written_before = ioCounter("write_bytes:");
    const double cancelled_before = ioCounter("cancelled_write_bytes:");
    RssSampler sampler;
    const Clock::time_point start = Clock::now();
    const std::vector<agglo::MergeStep> merges =
        internal_dispatch_linkage<agglo::DenseData, agglo::DistanceMetric::SquaredEuclidean>(X, linkage, use_mmap,
                                                                                             false, threads);
    const double seconds = secondsSince(start);
    sampler.stop();

    double checksum = 0.0;
    for (std::size_t s = 0; s < merges.size(); ++s) {
        const double weight = static_cast<double>(s % 1009 + 1);
        checksum += weight * (static_cast<double>(merges[s].left) + 3.0 * static_cast<double>(merges[s].right) +
                              7.0 * static_cast<double>(merges[s].size) + merges[s].distance);
    }
    return {{"seconds", seconds},
            {"threads", threads},
            {"resident_before_MiB", resident_before},
            {"peak_MiB", bench_memory::peakMemoryMiB()},
            {"anon_peak_MiB", sampler.anonPeakMiB()},
            {"file_peak_MiB", sampler.filePeakMiB()},
            {"written_GiB", (ioCounter("write_bytes:") - written_before) / 1073741824.0},
            {"cancelled_GiB", (ioCounter("cancelled_write_bytes:") - cancelled_before) / 1073741824.0},
            {"checksum", checksum}};
}

// Both stores, each in a process of its own, and how they compare.
Values bothStores(const std::string& filter) {
    const Values ram = bench_own_process::runCase(filter, {{"mmap", 0}});
    const Values file = bench_own_process::runCase(filter, {{"mmap", 1}});
    if (ram.at("checksum") != file.at("checksum")) {
        throw std::runtime_error("the file-backed store merged otherwise than the in-memory one");
    }
    const double blocks = std::ceil(static_cast<double>(kItems) / 256.0);
    const double store_gib = blocks * blocks * 65536.0 * 8.0 / 1073741824.0;
    Values figures{{"store_GiB", store_gib}, {"threads", ram.at("threads")}};
    for (const auto& [prefix, run] : {std::pair<std::string, const Values&>{"ram_", ram}, {"file_", file}}) {
        figures[prefix + "s"] = run.at("seconds");
        for (const char* name : {"peak_MiB", "anon_peak_MiB", "file_peak_MiB", "written_GiB", "cancelled_GiB"}) {
            figures[prefix + name] = run.at(name);
        }
    }
    figures["time_ratio"] = file.at("seconds") / ram.at("seconds");
    figures["peak_ratio"] = file.at("peak_MiB") / ram.at("peak_MiB");
    figures["written_ratio"] = file.at("written_GiB") / store_gib;
    return figures;
}

}  // namespace

// Linkage codes: 0 Ward, 1 average, 2 complete.
static void BM_FileBackedClustering(benchmark::State& state) {
    const auto linkage = static_cast<agglo::LinkageMethod>(state.range(0));
    const std::string filter = "^BM_FileBackedClustering/linkage:" + std::to_string(state.range(0)) + "/";
    const std::optional<Values> given = bench_own_process::inputs();
    Values figures;
    for (auto _ : state) {
        try {
            figures = given ? clusterHere(linkage, given->at("mmap") != 0) : bothStores(filter);
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n';
            state.SkipWithError(e.what());
            return;
        }
        state.SetIterationTime(given ? figures.at("seconds") : figures.at("file_s"));
    }
    if (given) bench_own_process::handBack(figures);
    for (const auto& [name, value] : figures) state.counters[name] = value;
}
BENCHMARK(BM_FileBackedClustering)
    ->ArgName("linkage")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();
