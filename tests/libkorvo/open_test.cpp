// Opening songs through the public API: every case of the malformed-module
// table refused with its reason or played safely, every malformed log
// refused with the reader's line, the file errors, the argument errors, and
// the song facts of korvo_get_info.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api_support.h"
#include "malformed_logs.h"
#include "malformed_modules.h"
#include "tool_run.h"

namespace {

using apitest::Song;

// One run for each row of the shared table of malformed modules. What a row expects is in its
// refusedFor: text there means the open must fail with it, and an empty one means the module must
// open and play.
class MalformedThroughTheLibrary : public ::testing::TestWithParam<malformed::Case> {};

TEST_P(MalformedThroughTheLibrary, RefusedWithItsReasonOrPlayedSafely) {
  const malformed::Case& c = GetParam();
  korvo_song* opened = reinterpret_cast<korvo_song*>(&opened);  // must be cleared on failure
  char error[256];
  // Filled without any NUL, so a terminator found later must have come from the library. On
  // success this also shows that the buffer is set to an empty string and not left as it was.
  std::memset(error, 'x', sizeof error);
  int status = korvo_open_memory(c.file.data(), c.file.size(), &opened, error, sizeof error);
  // Owns the song only after a successful open. After a failure the pointer may still be the
  // made-up start value, which must never reach the owner.
  Song song(status == KORVO_OK ? opened : nullptr);
  if (!c.refusedFor.empty()) {
    // The reason text picks the status: a row whose reason speaks of KOB is refused as an unknown
    // format, any other as an invalid module.
    bool magic = c.refusedFor.find("KOB") != std::string::npos;
    EXPECT_EQ(status, magic ? KORVO_ERROR_FORMAT : KORVO_ERROR_INVALID);
    EXPECT_EQ(opened, nullptr);
    std::string line = error;
    EXPECT_NE(line.find(c.refusedFor), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    return;
  }
  ASSERT_EQ(status, KORVO_OK) << error;
  EXPECT_STREQ(error, "");
  // What korvo-info warns of, the library gives.
  std::string warnings;
  // Joined into one string so that a single search finds the expected warning in any of them. A
  // row with an empty warning passes whatever the list holds, as an empty string is found
  // everywhere.
  for (size_t i = 0; i < korvo_warning_count(song.get()); ++i)
    warnings += std::string(korvo_get_warning(song.get(), i)) + "\n";
  EXPECT_NE(warnings.find(c.warning), std::string::npos) << warnings;
  std::vector<int16_t> samples(8820);
  EXPECT_EQ(korvo_render(song.get(), samples.data(), samples.size()), samples.size());
  // Goes back to the middle of what was just rendered. The second render then runs from 4410 to
  // 13230, over samples already given and on past them.
  EXPECT_EQ(korvo_seek(song.get(), 4410), KORVO_OK);
  EXPECT_EQ(korvo_set_repeat(song.get(), 2), KORVO_OK);
  EXPECT_EQ(korvo_render(song.get(), samples.data(), samples.size()), samples.size());
  korvo_info info;
  EXPECT_EQ(korvo_get_info(song.get(), &info), KORVO_OK);
  EXPECT_GT(korvo_duration(song.get()), 0);
}

INSTANTIATE_TEST_SUITE_P(Modules, MalformedThroughTheLibrary,
                         ::testing::ValuesIn(malformed::cases()),
                         [](const ::testing::TestParamInfo<malformed::Case>& param) {
                           // GoogleTest takes only letters, digits and underscores in these names
                           // and needs each to be unique, so two rows must not differ in
                           // punctuation alone. The cast is needed because isalnum is undefined
                           // for a negative char.
                           std::string name;
                           for (char ch : std::string(param.param.name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

/*
** Every malformed log of the shared table, from memory and from a file:
** refused with the reader's line (a file's naming it), the song left null.
** Bytes without the log's magic are no log at all: refused as an unknown
** format.
*/
class MalformedLogThroughTheLibrary : public ::testing::TestWithParam<malformed::LogCase> {};

TEST_P(MalformedLogThroughTheLibrary, RefusedWithTheReadersLine) {
  const malformed::LogCase& c = GetParam();
  std::vector<uint8_t> bytes = c.bytes();
  // The expected status is read out of the expected message, so rewording "magic" or "16 MiB" in
  // the table changes which status is asked for here.
  bool noMagic = std::string(c.message).find("magic") != std::string::npos;
  bool large = std::string(c.message).find("16 MiB") != std::string::npos;
  int expected = noMagic ? KORVO_ERROR_FORMAT : large ? KORVO_ERROR_TOO_LARGE : KORVO_ERROR_INVALID;
  TempFolder scratch;
  std::string path = scratch.path("bad.vgm");
  writeFile(path, bytes);
  // The same bytes go in both ways and must give the same status; only the file's line has a path
  // to name.
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    korvo_song* opened = reinterpret_cast<korvo_song*>(&opened);  // must be cleared on failure
    char error[512];
    std::memset(error, 'x', sizeof error);
    int status = fromFile
                     ? korvo_open_file(path.c_str(), &opened, error, sizeof error)
                     : korvo_open_memory(bytes.data(), bytes.size(), &opened, error, sizeof error);
    EXPECT_EQ(status, expected) << error;
    EXPECT_EQ(opened, nullptr);
    std::string line = error;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // Without the magic the library cannot tell that a log was meant, so the log reader's own
    // wording is not asked for, only that some reason is given.
    if (!noMagic) {
      EXPECT_NE(line.find(c.message), std::string::npos) << line;
    } else {
      EXPECT_FALSE(line.empty());
    }
    if (fromFile) {
      EXPECT_NE(line.find(path), std::string::npos) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, MalformedLogThroughTheLibrary,
                         ::testing::ValuesIn(malformed::logCases()),
                         [](const ::testing::TestParamInfo<malformed::LogCase>& param) {
                           return malformed::testName(param.param.name);
                         });

TEST(Open, FileErrorsNameTheFileAndTheReason) {
  TempFolder scratch;
  std::string big = scratch.path("big.kob");
  {
    FILE* file = std::fopen(big.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> block(1 << 20, 0);
    std::memcpy(block.data(), "KOB ", 4);
    // Seventeen blocks of 1 MiB, one more than the limit. The file starts with the module magic,
    // so its size is what is left to refuse it for.
    for (int i = 0; i <= 16; ++i) std::fwrite(block.data(), 1, block.size(), file);
    std::fclose(file);
  }
  std::string invalid = scratch.path("cut.kob");
  writeFile(invalid, malformed::cut(malformed::base(), 18));
  struct Case {
    std::string path;
    int status;
    std::string text;
  } cases[] = {
      {scratch.path("missing.kob"), KORVO_ERROR_FILE,
       "cannot read \"" + scratch.path("missing.kob") + "\": No such file or directory"},
      {scratch.path(""), KORVO_ERROR_FILE, "is a directory"},
      {big, KORVO_ERROR_TOO_LARGE, "is larger than 16 MiB"},
      {invalid, KORVO_ERROR_INVALID,
       "\"" + invalid + "\" is not a playable module: instrument list runs past the end"},
  };
  // The text is looked for as a part of the error line, so a row may give the whole line or just
  // its telling words.
  for (const Case& c : cases) {
    korvo_song* song = nullptr;
    char error[512] = "";
    EXPECT_EQ(korvo_open_file(c.path.c_str(), &song, error, sizeof error), c.status) << c.path;
    EXPECT_EQ(song, nullptr);
    EXPECT_NE(std::string(error).find(c.text), std::string::npos) << error;
  }
}

TEST(Open, ArgumentsAndBuffers) {
  std::vector<uint8_t> bytes = kobBuild(introAndLoop());
  korvo_song* song = nullptr;
  char error[8];
  EXPECT_EQ(korvo_open_memory(bytes.data(), bytes.size(), nullptr, error, sizeof error),
            KORVO_ERROR_ARGUMENT);
  // A null pointer with a length is an argument error; null with length 0, further down, counts as
  // empty input and is refused for its format.
  EXPECT_EQ(korvo_open_memory(nullptr, 10, &song, error, sizeof error), KORVO_ERROR_ARGUMENT);
  // The length claims more bytes than the vector holds, so it has to be refused before any byte is
  // read. A null error buffer of size 0 is allowed.
  EXPECT_EQ(korvo_open_memory(bytes.data(), size_t{KORVO_MAX_FILE_BYTES} + 1, &song, nullptr, 0),
            KORVO_ERROR_TOO_LARGE);
  EXPECT_EQ(korvo_open_file(nullptr, &song, nullptr, 0), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(
      korvo_open_file(support::examplePath("canon.kob").c_str(), nullptr, error, sizeof error),
      KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(song, nullptr);
  // An error line is cut to the buffer and always ends in a NUL.
  EXPECT_EQ(korvo_open_memory("KOX ", 4, &song, error, sizeof error), KORVO_ERROR_FORMAT);
  // Seven characters of the message and the NUL fill the eight bytes; a buffer of one byte, next,
  // has room for the NUL alone.
  EXPECT_EQ(std::strlen(error), sizeof error - 1);
  EXPECT_EQ(korvo_open_memory(nullptr, 0, &song, error, 1), KORVO_ERROR_FORMAT);
  EXPECT_STREQ(error, "");

  // The bytes are copied: the caller's may change at once.
  ASSERT_EQ(korvo_open_memory(bytes.data(), bytes.size(), &song, nullptr, 0), KORVO_OK);
  Song owned(song);
  std::vector<int16_t> first = apitest::renderAll(song, 4096, 20000);
  // Overwritten between two renders of the same stretch: a song still reading the caller's bytes
  // would give other samples the second time.
  std::fill(bytes.begin(), bytes.end(), 0xEE);
  ASSERT_EQ(korvo_seek(song, 0), KORVO_OK);
  EXPECT_EQ(apitest::renderAll(song, 4096, 20000), first);

  // Null songs and buffers are refused or ignored, never followed.
  int16_t sample;
  EXPECT_EQ(korvo_render(nullptr, &sample, 1), 0u);
  EXPECT_EQ(korvo_render(song, nullptr, 1), 0u);
  EXPECT_EQ(korvo_seek(nullptr, 0), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(korvo_seek(song, -1), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(korvo_set_repeat(nullptr, 0), KORVO_ERROR_ARGUMENT);
  // The lowest accepted count is -1, which repeats forever. The refused call must leave the
  // earlier setting of 0 in place.
  EXPECT_EQ(korvo_set_repeat(song, -2), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(korvo_get_repeat(song), 0);
  EXPECT_EQ(korvo_duration(nullptr), -1);
  EXPECT_EQ(korvo_loop_start(nullptr), -1);
  EXPECT_EQ(korvo_position(nullptr), -1);
  korvo_info info;
  EXPECT_EQ(korvo_get_info(nullptr, &info), KORVO_ERROR_ARGUMENT);
  EXPECT_EQ(korvo_get_info(song, nullptr), KORVO_ERROR_ARGUMENT);
  korvo_close(nullptr);
}

TEST(Open, VersionAndStatusTexts) {
  EXPECT_STREQ(korvo_version(), KORVO_VERSION_STRING);
  EXPECT_EQ(KORVO_VERSION_NUMBER,
            KORVO_VERSION_MAJOR * 10000 + KORVO_VERSION_MINOR * 100 + KORVO_VERSION_PATCH);
  std::vector<std::string> texts;
  // Counts up through the statuses, which relies on their being consecutive with
  // KORVO_ERROR_MEMORY the lowest and KORVO_OK the highest. A new status below that one needs a
  // new start here.
  for (int status = KORVO_ERROR_MEMORY; status <= KORVO_OK; ++status) {
    ASSERT_NE(korvo_status_text(status), nullptr);
    texts.push_back(korvo_status_text(status));
  }
  // std::unique only finds equal neighbours, so the texts are sorted first.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end()) << "two statuses share a text";
  EXPECT_STREQ(korvo_status_text(-99), "unknown status");
}

TEST(Info, FactsOfTheModule) {
  struct Case {
    std::vector<uint8_t> bytes;
    korvo_info expected;
    std::string title;
  };
  KobModule slow;
  slow.flags = 0x45;
  // Two records share number 2, so three records count as two instruments.
  slow.instruments = {fixtureTone(2), fixtureTone(2), fixtureTone(7)};
  // Four orders name just patterns 3 and 0. The pattern count is therefore 2, although four
  // patterns are stored.
  slow.orders = {3, 0, 3, 3};
  slow.patterns.resize(4);
  KobModule described = slow;
  described.flags = 0x03;
  described.hasDescription = true;
  // The first two bytes after "caf" would be a valid pair alone, but the later lone bytes spoil
  // the whole text, so that pair too becomes two Latin-1 characters.
  described.description = "caf\xC3\xA9 \x1B[2J\n\xE9t\xE9";
  Case cases[] = {
      {kobBuild(slow), {}, ""},
      {kobBuild(described), {}, ""},
  };
  // slow: 18 ticks a second, speed 5, instruments 2 and 7, patterns 0 and 3.
  cases[0].expected.tick_rate = 18;
  // 44100 samples a second divided by 18 ticks; the second case has 44100 / 50 = 882.
  cases[0].expected.samples_per_tick = 2450;
  cases[0].expected.speed = 5;
  cases[0].expected.instrument_count = 2;
  cases[0].expected.order_count = 4;
  cases[0].expected.pattern_count = 2;
  // Copied once the first case is complete; only the three values that follow from the flags are
  // then replaced.
  cases[1].expected = cases[0].expected;
  cases[1].expected.tick_rate = 50;
  cases[1].expected.samples_per_tick = 882;
  cases[1].expected.speed = 3;
  // Not valid UTF-8 as a whole (the lone 0xE9 bytes): every byte is taken as
  // Latin-1, and the escape and the line feed are shown as '?'.
  cases[1].title = "caf\xC3\x83\xC2\xA9 ?[2J?\xC3\xA9t\xC3\xA9";
  // The song lengths checked below come to 2450 + 4 * 64 * 5 * 2450 = 3138450 samples for the
  // first case and 882 + 4 * 64 * 3 * 882 = 678258 for the second. The single tick added is the
  // one that passes before the first line is read.
  for (const Case& c : cases) {
    Song song = apitest::openBytes(c.bytes);
    ASSERT_TRUE(song);
    korvo_info info;
    ASSERT_EQ(korvo_get_info(song.get(), &info), KORVO_OK);
    EXPECT_EQ(info.format, KORVO_FORMAT_KOB);
    EXPECT_EQ(info.title, std::string(c.title));
    // A module has none of these texts, and they must then be empty strings, not null pointers.
    for (const char* text : {info.author, info.game, info.system, info.date, info.notes})
      EXPECT_STREQ(text, "");
    EXPECT_EQ(info.chip_clock, 3600000);
    EXPECT_EQ(info.tick_rate, c.expected.tick_rate);
    EXPECT_EQ(info.samples_per_tick, c.expected.samples_per_tick);
    EXPECT_EQ(info.speed, c.expected.speed);
    EXPECT_EQ(info.instrument_count, c.expected.instrument_count);
    EXPECT_EQ(info.order_count, c.expected.order_count);
    EXPECT_EQ(info.pattern_count, c.expected.pattern_count);
    // Four orders of 64 lines at speed s come back to order 0, line 0.
    EXPECT_EQ(info.song_samples,
              info.samples_per_tick + int64_t{4} * 64 * info.speed * info.samples_per_tick);
    // No pattern here holds a jump, so the end of the order list leads back to the very start.
    EXPECT_EQ(info.loop_order, 0);
    EXPECT_EQ(info.loop_line, 0);
  }
  // Valid UTF-8 stays as it is; its controls are still shown as '?'.
  described.description = "caf\xC3\xA9\t\xC2\x9B";
  Song song = apitest::openBytes(kobBuild(described));
  korvo_info info;
  ASSERT_EQ(korvo_get_info(song.get(), &info), KORVO_OK);
  // Two marks for three bytes: the tab is one control, and the last two bytes together encode a
  // single one.
  EXPECT_STREQ(info.title, "caf\xC3\xA9??");
}

}  // namespace
