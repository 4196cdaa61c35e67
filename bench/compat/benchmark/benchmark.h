// The part of Google Benchmark's interface that our benchmarks use, for the
// builds where the library itself is not to be had (the mingw-w64 cross
// build: Debian packages it only for Linux). Each case runs its fixed
// number of iterations once and prints its real time per iteration and its
// counters, one line per case, as Google Benchmark's console output does.
// --benchmark_filter=TEXT runs only the cases whose name contains TEXT.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace benchmark {

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

class State {
public:
    State(std::int64_t iterations, std::vector<std::int64_t> args)
        : m_iterations(iterations), m_args(std::move(args)) {}

    std::int64_t range(std::size_t index = 0) const { return index < m_args.size() ? m_args[index] : 0; }
    std::int64_t iterations() const { return m_iterations; }

    struct Iterator {
        std::int64_t left;
        // A value with a destructor of its own, so that the unused loop
        // variable of "for (auto _ : state)" draws no warning.
        struct Value {
            ~Value() {}
        };
        Value operator*() const { return Value(); }
        Iterator& operator++() {
            --left;
            return *this;
        }
        bool operator!=(const Iterator&) const { return left > 0; }
    };
    Iterator begin() { return Iterator{m_iterations}; }
    Iterator end() { return Iterator{0}; }

    std::map<std::string, double> counters;

private:
    std::int64_t m_iterations;
    std::vector<std::int64_t> m_args;
};

namespace internal {

class Benchmark {
public:
    Benchmark(const char* name, void (*function)(State&)) : m_name(name), m_function(function) {}

    Benchmark* Arg(std::int64_t value) {
        m_args.push_back(value);
        return this;
    }
    Benchmark* Iterations(std::int64_t count) {
        m_iterations = count;
        return this;
    }
    // Real time is the only time this stand-in measures.
    Benchmark* UseRealTime() { return this; }
    Benchmark* Unit(TimeUnit unit) {
        m_unit = unit;
        return this;
    }

    void Run(const char* filter) const {
        std::vector<std::vector<std::int64_t>> runs;
        for (std::int64_t arg : m_args) runs.push_back({arg});
        if (runs.empty()) runs.push_back({});
        for (const auto& args : runs) {
            std::string name = m_name;
            for (std::int64_t arg : args) name += "/" + std::to_string(arg);
            if (filter != nullptr && name.find(filter) == std::string::npos) continue;
            State state(m_iterations, args);
            auto start = std::chrono::steady_clock::now();
            m_function(state);
            std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
            static const double kScale[] = {1e9, 1e6, 1e3, 1};
            static const char* const kName[] = {"ns", "us", "ms", "s"};
            std::printf("%-28s %10.3f %s %10lld", name.c_str(),
                        seconds.count() * kScale[m_unit] / static_cast<double>(m_iterations), kName[m_unit],
                        static_cast<long long>(m_iterations));
            for (const auto& counter : state.counters) {
                std::printf(" %s=%g", counter.first.c_str(), counter.second);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }

private:
    std::string m_name;
    void (*m_function)(State&);
    std::vector<std::int64_t> m_args;
    std::int64_t m_iterations = 1;
    TimeUnit m_unit = kNanosecond;
};

inline std::vector<std::unique_ptr<Benchmark>>& Registered() {
    static std::vector<std::unique_ptr<Benchmark>> all;
    return all;
}

inline Benchmark* Register(const char* name, void (*function)(State&)) {
    Registered().push_back(std::make_unique<Benchmark>(name, function));
    return Registered().back().get();
}

inline int Main(int argc, char** argv) {
    const char* filter = nullptr;
    const char kFilter[] = "--benchmark_filter=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFilter, sizeof kFilter - 1) == 0) {
            filter = argv[i] + sizeof kFilter - 1;
        } else {
            std::fprintf(stderr, "unknown argument %s (only --benchmark_filter=TEXT)\n", argv[i]);
            return 2;
        }
    }
    std::printf("%-28s %13s %10s\n", "Benchmark", "Time", "Iterations");
    for (const auto& benchmark : Registered()) benchmark->Run(filter);
    return 0;
}

}  // namespace internal
}  // namespace benchmark

#define SLU_BENCHMARK_CONCAT2(a, b) a##b
#define SLU_BENCHMARK_CONCAT(a, b) SLU_BENCHMARK_CONCAT2(a, b)
#define BENCHMARK(function)                                                        \
    static ::benchmark::internal::Benchmark* SLU_BENCHMARK_CONCAT(slu_benchmark_, __LINE__) \
        [[maybe_unused]] = ::benchmark::internal::Register(#function, function)
#define BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return ::benchmark::internal::Main(argc, argv); }
