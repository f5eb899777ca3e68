// A file as a report sees it through the public API: the probe's name for
// every example, every malformed file and both kinds of log; a module's
// order list, patterns, instruments and raw description; a log's header,
// tag and command counts; and structs filled only as far as the caller's
// size reaches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api_support.h"
#include "malformed_logs.h"
#include "malformed_modules.h"
#include "vgm_programs.h"

namespace {

using apitest::Song;

int probe(const std::vector<uint8_t>& bytes) { return korvo_probe(bytes.data(), bytes.size()); }

std::vector<uint8_t> prefix(const std::vector<uint8_t>& bytes, size_t size) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

TEST(Probe, NamesEveryKindOfFile) {
  for (const std::string& name : support::exampleNames())
    EXPECT_EQ(probe(support::readFile(support::examplePath(name))), KORVO_FORMAT_KOB) << name;
  // A module case is a module by its magic alone, however broken the rest.
  for (const malformed::Case& c : malformed::cases()) {
    bool magic = c.refusedFor.find("does not start with") == std::string::npos;
    EXPECT_EQ(probe(c.file), magic ? KORVO_FORMAT_KOB : KORVO_FORMAT_UNKNOWN) << c.name;
  }
  std::vector<uint8_t> log = rhythmProgram().bytes();
  std::vector<uint8_t> zipped = gzipBytes(log);
  std::vector<uint8_t> bigZipped = gzipBytes(loopProgram().bytes());
  bigZipped.resize(std::min<size_t>(bigZipped.size(), 4096));
  std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int format;
  } cases[] = {
      {".vgm", log, KORVO_FORMAT_VGM},
      {".vgz", zipped, KORVO_FORMAT_VGZ},
      {"a type finder's first 4 KiB of a .vgz", bigZipped, KORVO_FORMAT_VGZ},
      {"half a .vgz", prefix(zipped, zipped.size() / 2), KORVO_FORMAT_VGZ},
      {"the gzip header alone", prefix(zipped, 10), KORVO_FORMAT_UNKNOWN},
      {"gzip of something else", gzipBytes(text), KORVO_FORMAT_UNKNOWN},
      {"the log magic alone", prefix(log, 4), KORVO_FORMAT_VGM},
      {"three bytes of it", prefix(log, 3), KORVO_FORMAT_UNKNOWN},
      {"text", text, KORVO_FORMAT_UNKNOWN},
      {"nothing", {}, KORVO_FORMAT_UNKNOWN},
  };
  for (const Case& c : cases) EXPECT_EQ(probe(c.bytes), c.format) << c.what;
  EXPECT_EQ(korvo_probe(nullptr, 100), KORVO_FORMAT_UNKNOWN);
  // A broken log is still a log; a gzip stream that does not inflate to
  // one is not.
  for (const malformed::LogCase& c : malformed::logCases(false)) {
    std::vector<uint8_t> bytes = c.bytes();
    bool gzip = bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
    bool magic = bytes.size() >= 4 && std::memcmp(bytes.data(), "Vgm ", 4) == 0;
    if (gzip) {
      EXPECT_NE(probe(bytes), KORVO_FORMAT_VGM) << c.name;
      EXPECT_NE(probe(bytes), KORVO_FORMAT_KOB) << c.name;
    } else {
      EXPECT_EQ(probe(bytes), magic ? KORVO_FORMAT_VGM : KORVO_FORMAT_UNKNOWN) << c.name;
    }
  }
}

KobInstrument instrument(uint8_t number, uint8_t level) {
  return KobInstrument{number, {0x21, 0x22, level, 0x18, 0xF3, 0xF2, 0x35, 0x46, 0x0A, 0x00, 0x01}};
}

// Three patterns named in an order list with a jump, a fourth never named,
// an instrument defined twice, an event on channel 9, and a description
// with a tab and a byte that is not UTF-8.
std::vector<uint8_t> layoutModule() {
  KobModule m;
  m.flags = 0x03;
  m.hasDescription = true;
  m.description = std::string("two\tlines\xFF");
  m.instruments = {instrument(4, 0x10), instrument(7, 0x11), instrument(2, 0x12),
                   instrument(4, 0x13)};
  KobPattern a, b, c, unused;
  a.lines = {{0, {{0, 1, 4, 4, 0, 0}, {9, 1, 4, 2, 0, 0}}}, {7, {{1, 5, 4, 2, 0, 0}}}};
  b.lines = {{3, {{2, 8, 3, 4, 10, 2}}}};
  unused.lines = {{0, {{0, 2, 4, 4, 0, 0}}}};
  m.patterns = {a, b, c, unused};
  m.orders = {2, 0, 1, 0x81};
  return kobBuild(m);
}

TEST(Report, ModuleLayoutAsPlaybackReadsIt) {
  std::vector<uint8_t> file = layoutModule();
  Song song = apitest::openBytes(file);
  ASSERT_TRUE(song);
  korvo_info info;
  ASSERT_EQ(korvo_get_info(song.get(), &info), KORVO_OK);
  ASSERT_EQ(info.order_count, 4);
  std::vector<int> orders;
  for (int i = -1; i <= info.order_count; ++i) orders.push_back(korvo_get_order(song.get(), i));
  EXPECT_EQ(orders, (std::vector<int>{-1, 2, 0, 1, 0x81, -1}));

  korvo_pattern p;
  ASSERT_EQ(korvo_get_pattern(song.get(), 0, &p), KORVO_OK);
  EXPECT_EQ(p.named, 1);
  EXPECT_EQ(p.present, 1);
  ASSERT_EQ(p.line_count, 2);
  EXPECT_EQ(p.lines[0], 0);
  EXPECT_EQ(p.lines[1], 7);
  EXPECT_EQ(p.event_count, 3);
  EXPECT_LT(p.offset, file.size());
  ASSERT_EQ(korvo_get_pattern(song.get(), 2, &p), KORVO_OK);
  EXPECT_EQ(p.named, 1);
  EXPECT_EQ(p.line_count, 0);
  ASSERT_EQ(korvo_get_pattern(song.get(), 3, &p), KORVO_OK);
  EXPECT_EQ(p.named, 0) << "the order list never names pattern 3";
  EXPECT_EQ(korvo_get_pattern(song.get(), 128, &p), KORVO_ERROR_ARGUMENT);

  // In the order of first definition, the later record of a number winning.
  ASSERT_EQ(info.instrument_count, 3);
  std::vector<int> numbers, levels;
  for (int i = 0; i < info.instrument_count; ++i) {
    korvo_instrument record;
    ASSERT_EQ(korvo_get_defined_instrument(song.get(), i, &record), KORVO_OK);
    numbers.push_back(record.number);
    levels.push_back(record.data[2]);
    EXPECT_EQ(file[record.offset], record.number) << "the offset is the record's number byte";
  }
  EXPECT_EQ(numbers, (std::vector<int>{4, 7, 2}));
  EXPECT_EQ(levels, (std::vector<int>{0x13, 0x11, 0x12}));
  korvo_instrument four;
  ASSERT_EQ(korvo_get_instrument(song.get(), 4, &four), KORVO_OK);
  EXPECT_EQ(four.data[2], 0x13);
  korvo_instrument defined;
  EXPECT_EQ(korvo_get_defined_instrument(song.get(), 3, &defined), KORVO_ERROR_ARGUMENT);

  // The raw description keeps its bytes; the info's title is made safe.
  size_t length = 0;
  const char* raw = korvo_get_file_text(song.get(), KORVO_TEXT_DESCRIPTION, &length);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(std::string(raw, length), "two\tlines\xFF");
  EXPECT_STREQ(info.title, "two?lines\xC3\xBF");
  EXPECT_EQ(korvo_get_file_text(song.get(), KORVO_TEXT_TITLE, &length), nullptr);
  EXPECT_EQ(length, 0u);

  // What playback steps over, as korvo-info words it.
  std::vector<std::string> warnings;
  for (size_t i = 0; i < korvo_warning_count(song.get()); ++i)
    warnings.emplace_back(korvo_get_warning(song.get(), i));
  EXPECT_EQ(korvo_get_warning(song.get(), warnings.size()), nullptr);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("instrument 4 is defined twice"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("is for channel 9, above 8: ignored"), std::string::npos)
      << warnings[1];
  korvo_log_info log;
  EXPECT_EQ(korvo_get_log_info(song.get(), &log), KORVO_ERROR_ARGUMENT);
}

TEST(Report, LogHeaderTagsAndCommands) {
  TestVgm v = loopProgram();
  v.clockField = 3600000 | 0x40000000;  // the second-chip flag
  v.withTags = true;
  v.tags = {u"Title",  u"", u"Game", u"Game (original)", u"",     u"",
            u"Author", u"", u"2024", u"ripper",          u"notes"};
  v.commands.insert(v.commands.begin(), {0xAA, 0x20, 0x01, 0x50, 0x12});
  v.loopCommand += 5;
  Song song = apitest::openBytes(gzipBytes(v.bytes()));
  ASSERT_TRUE(song);
  korvo_log_info log;
  ASSERT_EQ(korvo_get_log_info(song.get(), &log), KORVO_OK);
  EXPECT_EQ(log.compressed, 1);
  EXPECT_EQ(log.version, 0x151u);
  EXPECT_EQ(log.clock_in_header, 1);
  EXPECT_EQ(log.second_chip_flag, 1);
  EXPECT_EQ(log.total_samples, v.waitSum());
  EXPECT_EQ(log.has_loop, 1);
  EXPECT_EQ(log.loop_samples, v.waitSum(v.loopStep));
  EXPECT_EQ(log.has_tags, 1);
  EXPECT_EQ(log.second_chip_writes, 1);
  EXPECT_GT(log.writes, 0);
  EXPECT_EQ(log.wait_samples, v.waitSum());
  EXPECT_NE(log.register_groups, 0u);
  EXPECT_EQ(korvo_get_log_command_count(song.get(), 0x50), 1);
  EXPECT_EQ(korvo_get_log_command_count(song.get(), 0x5A), 0) << "the chip's own writes";
  EXPECT_EQ(korvo_get_log_command_count(song.get(), 256), 0);
  for (int group = 0; group < KORVO_REGISTER_GROUPS; ++group) {
    ASSERT_NE(korvo_register_group_name(group), nullptr) << group;
    EXPECT_GT(std::strlen(korvo_register_group_name(group)), 0u) << group;
  }
  EXPECT_EQ(korvo_register_group_name(KORVO_REGISTER_GROUPS), nullptr);
  size_t length = 0;
  EXPECT_STREQ(korvo_get_file_text(song.get(), KORVO_TEXT_GAME_ORIGINAL, &length),
               "Game (original)");
  EXPECT_EQ(length, 15u);
  EXPECT_STREQ(korvo_get_file_text(song.get(), KORVO_TEXT_NOTES, nullptr), "notes");
  EXPECT_STREQ(korvo_get_file_text(song.get(), KORVO_TEXT_TITLE_ORIGINAL, nullptr), "");
  EXPECT_EQ(korvo_get_file_text(song.get(), KORVO_TEXT_DESCRIPTION, nullptr), nullptr);
  EXPECT_EQ(korvo_get_file_text(song.get(), KORVO_TEXT_NOTES + 1, nullptr), nullptr);
  ASSERT_GE(korvo_warning_count(song.get()), 1u);
  EXPECT_NE(std::string(korvo_get_warning(song.get(), 0)).find("second YM3812"), std::string::npos);
  EXPECT_EQ(korvo_get_order(song.get(), 0), -1);
  korvo_pattern p;
  EXPECT_EQ(korvo_get_pattern(song.get(), 0, &p), KORVO_ERROR_ARGUMENT);
}

/*
** A program built against an older header passes a shorter struct: the
** library writes that many bytes and not one more. A newer header's longer
** struct gets zeros past the fields this library knows. A size short of the
** first version's fields is refused and nothing is written.
*/
TEST(Report, FilledStructsStayWithinTheCallersSize) {
  Song song = apitest::openBytes(layoutModule());
  ASSERT_TRUE(song);
  constexpr unsigned char guard = 0xA5;
  struct Fill {
    const char* what;
    size_t size;
    int (*fill)(const korvo_song*, void*, size_t);
  } fills[] = {
      {"info", sizeof(korvo_info),
       [](const korvo_song* s, void* out, size_t size) {
         return korvo_get_info_sized(s, static_cast<korvo_info*>(out), size);
       }},
      {"instrument", sizeof(korvo_instrument),
       [](const korvo_song* s, void* out, size_t size) {
         return korvo_get_instrument_sized(s, 2, static_cast<korvo_instrument*>(out), size);
       }},
      {"pattern", sizeof(korvo_pattern),
       [](const korvo_song* s, void* out, size_t size) {
         return korvo_get_pattern_sized(s, 0, static_cast<korvo_pattern*>(out), size);
       }},
  };
  for (const Fill& f : fills) {
    SCOPED_TRACE(f.what);
    std::vector<unsigned char> room(f.size + 64, guard);
    ASSERT_EQ(f.fill(song.get(), room.data(), f.size), KORVO_OK);
    for (size_t i = f.size; i < room.size(); ++i) ASSERT_EQ(room[i], guard) << i;
    std::vector<unsigned char> exact(room.begin(), room.begin() + f.size);
    std::fill(room.begin(), room.end(), guard);
    ASSERT_EQ(f.fill(song.get(), room.data(), f.size + 32), KORVO_OK);
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), room.begin()));
    for (size_t i = f.size; i < f.size + 32; ++i) ASSERT_EQ(room[i], 0) << i;
    for (size_t i = f.size + 32; i < room.size(); ++i) ASSERT_EQ(room[i], guard) << i;
    std::fill(room.begin(), room.end(), guard);
    EXPECT_EQ(f.fill(song.get(), room.data(), f.size - 1), KORVO_ERROR_ARGUMENT);
    for (unsigned char byte : room) ASSERT_EQ(byte, guard);
    EXPECT_EQ(f.fill(song.get(), nullptr, f.size), KORVO_ERROR_ARGUMENT);
  }
}

}  // namespace
