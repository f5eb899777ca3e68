// Ten songs (eight modules and two VGM logs, one gzip-compressed) played at
// once on ten threads, each through its own calls (different buffer sizes, a
// seek back to the start halfway), must each give exactly what it gives
// alone.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "api_support.h"
#include "vgm_programs.h"

namespace {

using apitest::Song;

constexpr size_t samplesEach = 5 * 44100;

std::vector<std::vector<uint8_t>> eightModules() {
  std::vector<std::vector<uint8_t>> modules;
  for (const std::string& name : support::exampleNames())
    modules.push_back(support::readFile(support::examplePath(name)));
  modules.push_back(kobBuild(introAndLoop()));
  for (uint8_t flags : {uint8_t{0x01}, uint8_t{0x03}, uint8_t{0x42}, uint8_t{0x00}}) {
    KobModule module;
    module.flags = flags;
    module.instruments = {fixtureTone(1), fixtureTone(2)};
    module.orders = {0, 0x80};
    KobPattern pattern;
    for (uint8_t line = 0; line < 64; line += 4) {
      auto note = static_cast<uint8_t>(1 + (line / 4 + flags) % 12);
      pattern.lines.push_back(KobLine{
          line,
          {KobEvent{static_cast<uint8_t>(line % 9), note, 4, static_cast<uint8_t>(1 + line % 2),
                    static_cast<uint8_t>(line % 8 == 0 ? 1 : 10), 3}}});
    }
    module.patterns = {pattern};
    modules.push_back(kobBuild(module));
  }
  return modules;
}

TEST(LibKorvoThreads, TenSongsAtOnceEqualTheirSoloRenders) {
  std::vector<std::vector<uint8_t>> modules = eightModules();
  ASSERT_EQ(modules.size(), 8u);
  modules.push_back(depthProgram().bytes());
  modules.push_back(gzipBytes(noteSelectProgram().bytes()));
  std::vector<std::vector<int16_t>> solo;
  for (const std::vector<uint8_t>& bytes : modules) {
    Song song = apitest::openBytes(bytes);
    ASSERT_TRUE(song);
    solo.push_back(apitest::renderAll(song.get(), 4096, samplesEach));
  }

  std::vector<std::vector<int16_t>> together(modules.size());
  std::vector<Song> songs;
  for (const std::vector<uint8_t>& bytes : modules) songs.push_back(apitest::openBytes(bytes));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < songs.size(); ++i) {
    threads.emplace_back([&, i] {
      korvo_song* song = songs[i].get();
      size_t chunk = 1 + i * 997;
      // Half, back to the start, then the whole span.
      apitest::renderAll(song, chunk, samplesEach / 2);
      if (korvo_seek(song, 0) != KORVO_OK) return;
      together[i] = apitest::renderAll(song, chunk, samplesEach);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < modules.size(); ++i) {
    EXPECT_EQ(together[i].size(), solo[i].size()) << "song " << i;
    EXPECT_TRUE(together[i] == solo[i]) << "song " << i;
  }
}

}  // namespace
