// The module check, and playback of what it lets through or never sees:
// nothing may read outside the file, whatever the file holds. Images here
// have no padding after the file, so the address sanitizer sees any such read.
#include <memory>

#include "player_fixture.h"

namespace {

// A playable module: no description, no instruments, so the order count is
// at offset 19, the entries at 20.. and the offset table right after them.
KobModule small() {
  KobModule module;
  module.flags = 0x01;
  module.orders = {0, 1};
  module.patterns = {KobPattern{{KobLine{0, {ev(0, 1, 4)}}}}, KobPattern{}};
  return module;
}

// Every pointer the player keeps lies inside the file: the data of an
// instrument whole, the others at most at the end of the file.
void expectInsideFile(const ExactImage& image, const PlayerState& state) {
  const uint8_t* begin = image.bytes.get();
  const uint8_t* end = begin + image.length;
  auto inside = [&](const uint8_t* p, size_t bytes) { return p >= begin && p + bytes <= end; };
  EXPECT_TRUE(inside(state.orderList, 0));
  EXPECT_TRUE(inside(state.patternOffsets, 0));
  EXPECT_TRUE(!state.patternPos || inside(state.patternPos, 0));
  for (const uint8_t* data : state.instruments) EXPECT_TRUE(!data || inside(data, 11));
}

// Plays an image for a few patterns' worth of ticks, its writes going to a
// sink that drops them (so that the channel programming runs). A song
// starts only with the magic, as every program checks it first.
void playAWhile(const ExactImage& image, int ticks) {
  if (!kobHasMagic(image.bytes.get(), image.length)) return;
  PlayerState state{};
  int32_t tickSamples = 0;
  HeaderText description;
  const RegisterSink sink{[](void*, uint8_t, uint8_t) {}, nullptr};
  sequencerStart(state, image.bytes.get(), image.length, &tickSamples, &description);
  for (int t = 0; t < ticks; ++t) sequencerTick(state, sink);
  expectInsideFile(image, state);
}

std::optional<std::string> check(const std::vector<uint8_t>& file, size_t keep = SIZE_MAX) {
  ExactImage image(file, keep);
  return playerCheckModule(image.bytes.get(), image.length);
}

TEST(ModuleCheck, PlayableModulesPass) {
  EXPECT_EQ(check(kobBuild(small())), std::nullopt);
  KobModule module = small();
  module.hasDescription = true;
  module.description = std::string(1, 'x');
  module.instruments = {KobInstrument{0x3F, {}}, KobInstrument{1, {}}};
  module.orders = {1, 0, 0x81};
  EXPECT_EQ(check(kobBuild(module)), std::nullopt);
}

TEST(ModuleCheck, RefusesWhatTheSequencerWouldTripOver) {
  const std::vector<uint8_t> good = kobBuild(small());
  auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> changes) {
    std::vector<uint8_t> file = good;
    for (auto [at, value] : changes) file[at] = value;
    return file;
  };
  std::vector<uint8_t> described = good;
  described[17] |= 0x80;  // the zero at 18 ends the description; no list end follows
  std::vector<uint8_t> record = good;
  record[18] = 7;  // a record begins where the list's end was

  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    size_t keep;
    const char* message;
  } cases[] = {
      {"empty file", good, 0, "file does not start with \"KOB \""},
      {"three bytes", good, 3, "file does not start with \"KOB \""},
      {"lower case", with({{0, 'k'}}), SIZE_MAX, "file does not start with \"KOB \""},
      {"no blank", with({{3, '_'}}), SIZE_MAX, "file does not start with \"KOB \""},
      {"magic only", good, 4, "header runs past the end of the file (offset 17)"},
      {"no flags", good, 17, "header runs past the end of the file (offset 17)"},
      {"description", with({{17, 0x81}, {18, 'a'}}), 19,
       "description runs past the end of the file (offset 18)"},
      {"no list end", described, 19, "instrument list runs past the end of the file (offset 19)"},
      {"cut record", record, 29, "instrument list runs past the end of the file (offset 18)"},
      {"no order count", good, 19, "order list runs past the end of the file (offset 19)"},
      {"zero orders", with({{19, 0}}), SIZE_MAX, "order count 0 (must be 1..128) at offset 19"},
      {"129 orders", with({{19, 129}}), SIZE_MAX, "order count 129 (must be 1..128) at offset 19"},
      {"cut orders", good, 21, "order list runs past the end of the file (offset 19)"},
      {"first is a jump", with({{20, 0x81}}), SIZE_MAX,
       "first order entry is a jump (0x81) at offset 20"},
      {"jump out", with({{21, 0x82}}), SIZE_MAX,
       "order entry 1 jumps to position 2, outside the 2-entry order list (offset 21)"},
      {"jump to jump", with({{19, 3}, {21, 0x82}, {22, 0x81}}), SIZE_MAX,
       "order entry 1 jumps to position 2, which is itself a jump (offset 21)"},
      {"table entry", with({{21, 40}}), SIZE_MAX,
       "offset table entry of pattern 40 runs past the end of the file (offset 102)"},
      {"cut table", good, 25,
       "offset table entry of pattern 1 runs past the end of the file (offset 24)"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.file, c.keep), c.message) << c.what;
}

// Faults deep in the data pass the check and are made safe while playing.
TEST(ModuleCheck, DeepFaultsPassAndPlaySafely) {
  std::vector<uint8_t> offsetOut = kobBuild(small());
  offsetOut[22] = 0xFF;  // pattern 0 at offset 0xFF.., past the end
  offsetOut[23] = 0xFF;
  KobModule oddEvents = small();
  oddEvents.patterns[0].lines[0].events = {ev(100, 1, 4, 0, 12, 3), ev(0, 14, 2),
                                           ev(1, 15, 0, 1, 3, 0), ev(2, 1, 4)};
  std::vector<uint8_t> cutEvent = kobBuild(small());
  cutEvent.pop_back();  // pattern 1's lone byte
  KobModule cutLine = small();
  cutLine.orders = {0};
  cutLine.patterns = {KobPattern{{KobLine{0, {ev(0, 1, 4)}}, KobLine{1, {ev(1, 1, 4, 0, 12, 9)}}}}};

  std::vector<std::vector<uint8_t>> files = {offsetOut, kobBuild(oddEvents), cutEvent};
  std::vector<uint8_t> cut = kobBuild(cutLine);
  for (size_t keep = cut.size() - 5; keep < cut.size(); ++keep)
    files.emplace_back(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(keep));
  auto scratch = std::make_unique<SongLengthScratch>();
  for (const std::vector<uint8_t>& file : files) {
    ExactImage image(file);
    EXPECT_EQ(playerCheckModule(image.bytes.get(), image.length), std::nullopt);
    playAWhile(image, 300);
    EXPECT_TRUE(playerSongLength(image.bytes.get(), image.length, 1 << 30, scratch.get()).found);
  }
}

// The player must stay inside the file on its own, also for what the check
// refuses: every cut of a module, and every one of its bytes set to values
// that make counts, offsets and jumps point anywhere.
TEST(ModuleCheck, PlaybackNeverReadsOutsideTheFile) {
  KobModule module = small();
  module.hasDescription = true;
  module.description = std::string(1, 'd');
  module.instruments = {KobInstrument{2, {}}};
  module.orders = {0, 1, 0x80};
  module.patterns[1] = KobPattern{{KobLine{3, {ev(1, 2, 3, 2, 13, 9)}}}};
  const std::vector<uint8_t> file = kobBuild(module);
  std::vector<std::vector<uint8_t>> variants;
  for (size_t keep = 0; keep < file.size(); ++keep)
    variants.emplace_back(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
  for (size_t at = 4; at < file.size(); ++at)
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}}) {
      variants.push_back(file);
      variants.back()[at] = value;
    }
  auto scratch = std::make_unique<SongLengthScratch>();
  for (const std::vector<uint8_t>& variant : variants) {
    ExactImage image(variant);
    (void)playerCheckModule(image.bytes.get(), image.length);
    playAWhile(image, 200);
    // A line always repeats: the search ends for any image with the magic.
    bool magic = image.length >= 4;
    EXPECT_EQ(
        playerSongLength(image.bytes.get(), image.length, int64_t{1} << 40, scratch.get()).found,
        magic);
  }
}

}  // namespace
