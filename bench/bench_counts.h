// What the benchmark programs share: the samples a case rendered, reported
// so that bench/instructions.sh can divide callgrind's instruction count by
// them, and the fixed iteration count that script asks for.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

inline constexpr double benchRate = 44100;

/*
** Reports a case's output samples: items_per_second, "realtime" (seconds
** of audio per second) and "samples", the total the run rendered, which
** bench/instructions.sh reads.
*/
inline void benchCountSamples(benchmark::State& state, double samplesPerIteration) {
  const double samples = samplesPerIteration * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["realtime"] = benchmark::Counter(samples / benchRate, benchmark::Counter::kIsRate);
  state.counters["samples"] = samples;
}

/*
** With KORVO_BENCH_ITERATIONS=n in the environment every case that applies
** this runs once with exactly n iterations, so that an instruction count
** under callgrind covers a known number of samples.
*/
inline void benchFixedIterations(benchmark::internal::Benchmark* bench) {
  if (const char* text = std::getenv("KORVO_BENCH_ITERATIONS")) {
    const long long n = std::atoll(text);
    if (n > 0) bench->Iterations(n);
  }
}
