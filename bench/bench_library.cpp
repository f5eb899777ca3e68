// The library's speed through its public API: rendering the busiest example
// and the built worst-case songs (one song, and one song on each of two
// threads at once), and seeking in a long song, fresh and after it has been
// played.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_counts.h"
#include "korvo.h"
#include "worst_songs.h"

namespace {

// The songs of the cases: an example read from examples/, or a built one.
enum Song : int { canon, worst, worstRhythm };

const std::vector<uint8_t>& bytesOf(Song song) {
  static const std::vector<uint8_t> songs[] = {
      [] {
        std::ifstream file(std::string(KORVO_SOURCE_DIR) + "/examples/canon.kob", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
      }(),
      worstsongs::module(),
      worstsongs::rhythmLog(),
  };
  return songs[song];
}

korvo_song* openSong(benchmark::State& state, Song which) {
  korvo_song* song = nullptr;
  char error[256] = "";
  const std::vector<uint8_t>& bytes = bytesOf(which);
  if (korvo_open_memory(bytes.data(), bytes.size(), &song, error, sizeof error) != KORVO_OK)
    state.SkipWithError(error);
  return song;
}

constexpr int64_t rate = KORVO_SAMPLE_RATE;
constexpr size_t callSamples = 2048;
constexpr int64_t renderCalls = 60 * rate / callSamples;

// The measured loop, apart so that callgrind can count it alone
// (--toggle-collect): 60 seconds of a fresh song in calls of 2048 samples,
// as the program's blocks.
[[gnu::noinline]] void renderMinute(korvo_song* song) {
  int16_t buffer[callSamples];
  for (int64_t call = 0; call < renderCalls; ++call) {
    korvo_render(song, buffer, callSamples);
    benchmark::DoNotOptimize(buffer);
  }
}

/*
** libraryRender plays one song; twoSongs runs the same on two threads at
** once, each with a song of its own, and its "realtime" is the sum of
** both: about twice one song's when the songs share nothing.
*/
void libraryRender(benchmark::State& state, Song which) {
  for (auto _ : state) {
    korvo_song* song = openSong(state, which);
    if (song == nullptr) return;
    renderMinute(song);
    korvo_close(song);
  }
  benchCountSamples(state, double(renderCalls * callSamples));
}

// A seek's own time: the song is opened (and played, for a played song)
// outside the clock. Apart, so that callgrind can count the seeks alone.
[[gnu::noinline]] double secondsOf(korvo_song* song, int64_t target) {
  auto start = std::chrono::steady_clock::now();
  korvo_seek(song, target);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/*
** The first seek in a fresh song to the given second: canon played twice (4:36), the worst-case
*module (4:16) or
** log (4:00). "samples" counts the samples the seek passed over.
*/
void firstSeek(benchmark::State& state, Song which) {
  for (auto _ : state) {
    korvo_song* song = openSong(state, which);
    if (song == nullptr) return;
    korvo_set_repeat(song, 1);
    state.SetIterationTime(secondsOf(song, state.range(0) * rate));
    korvo_close(song);
  }
  benchCountSamples(state, double(state.range(0) * rate));
}

/*
** Seeks in a song that has been played through its first three minutes:
** each goes back or ahead to the sample just before one of the checkpoints
** kept while playing, the farthest a seek renders from one (spacing - 1
** samples), in turn over the whole three minutes.
*/
void playedSeek(benchmark::State& state) {
  korvo_song* song = openSong(state, canon);
  if (song == nullptr) return;
  korvo_set_repeat(song, 1);
  const int64_t threeMinutes = 180 * rate;
  korvo_seek(song, threeMinutes);
  const int64_t spacing = int64_t{1} << 17;  // the library's first checkpoint spacing
  int64_t k = 0;
  for (auto _ : state) {
    int64_t target = ((k * 7) % (threeMinutes / spacing) + 1) * spacing - 1;
    state.SetIterationTime(secondsOf(song, target));
    ++k;
  }
  korvo_close(song);
  benchCountSamples(state, double(spacing - 1));
}

}  // namespace

BENCHMARK_CAPTURE(libraryRender, canon, canon)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(libraryRender, worst, worst)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(libraryRender, worstRhythm, worstRhythm)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(libraryRender, canon, canon)
    ->Name("twoSongs/canon")
    ->Threads(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(firstSeek, canon, canon)
    ->Arg(30)
    ->Arg(90)
    ->Arg(180)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(firstSeek, worst, worst)
    ->Arg(180)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(benchFixedIterations);
BENCHMARK_CAPTURE(firstSeek, worstRhythm, worstRhythm)
    ->Arg(180)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(benchFixedIterations);
BENCHMARK(playedSeek)
    ->Name("playedSeek/canon")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(benchFixedIterations);

BENCHMARK_MAIN();
