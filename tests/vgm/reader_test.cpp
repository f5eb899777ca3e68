// The reader: header fields by version, the GD3 tag, what the command pass
// gathers, gzip input and files, and one clear line for every malformed log.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "malformed_logs.h"
#include "temp_files.h"
#include "vgm.h"
#include "vgm_programs.h"
#include "vgm_writer.h"

namespace {

using malformed::smallLog;

// Checks the VGM reader by building logs in memory with TestVgm, serialising them with bytes() and
// comparing the VgmLog that comes back with what the builder was told to write. readBytes hands a
// whole vector to vgmRead; the file tests go through vgmLoadFile instead. Some tests reuse one
// VgmLog for several reads, so they also rely on a read replacing what the previous one left. The
// builder fills in offsets, lengths and totals itself, so a test that needs a wrong value sets an
// override first or patches the bytes afterwards.
bool readBytes(const std::vector<uint8_t>& bytes, VgmLog* log, std::string* error) {
  return vgmRead(bytes.data(), bytes.size(), log, error);
}

// The first two fields go into the writer and the other three are what the reader must report.
// They differ below 1.50, where the writer ignores dataOffset and starts the commands at 0x40.
struct VersionCase {
  uint32_t version;
  uint32_t dataOffset;
  size_t dataStart;
  uint32_t clock;
  bool clockInHeader;
};

TEST(VgmHeader, ReadsEachVersionsLayout) {
  // The writer stores 3600000 at 0x50 whenever the data starts at 0x54 or later, whatever the
  // version. So the 1.50 row with data at 0x100 does hold a clock there, and the reader must
  // ignore it because of the version. In the 1.51 rows only the header's length decides: 0x54 is
  // the first data start that leaves room for all four bytes of the field.
  const VersionCase cases[] = {
      {0x100, 0x100, 0x40, vgmDefaultClock, false},  // data at 0x40, no clock field
      {0x110, 0x100, 0x40, vgmDefaultClock, false},
      {0x150, 0x100, 0x100, vgmDefaultClock, false},  // data offset read, clock still absent
      {0x150, 0x40, 0x40, vgmDefaultClock, false},
      {0x151, 0x40, 0x40, vgmDefaultClock, false},  // the header stops before 0x50
      {0x151, 0x54, 0x54, 3600000, true},
      {0x160, 0x80, 0x80, 3600000, true},
      {0x171, 0x100, 0x100, 3600000, true},
  };
  for (const VersionCase& c : cases) {
    // The version is printed in decimal, so 0x151 shows up as 337 in a failure message.
    SCOPED_TRACE("version " + std::to_string(c.version) + " data offset " +
                 std::to_string(c.dataOffset));
    TestVgm v = smallLog();
    v.version = c.version;
    v.dataOffset = c.dataOffset;
    std::vector<uint8_t> bytes = v.bytes();
    // Bytes where the clock would be, inside the commands when the header
    // stops short of it, must not be taken for a clock.
    VgmLog log;
    std::string error;
    ASSERT_TRUE(readBytes(bytes, &log, &error)) << error;
    EXPECT_EQ(log.version, c.version);
    EXPECT_EQ(log.dataStart, c.dataStart);
    EXPECT_EQ(log.clock, c.clock);
    EXPECT_EQ(log.clockInHeader, c.clockInHeader);
    EXPECT_EQ(log.totalSamples, 835u);
    EXPECT_EQ(log.stats.writes, 3);
    // commandsEnd is the offset of the one-byte end mark, not the offset after it.
    EXPECT_EQ(log.commandsEnd, bytes.size() - 1);
    // Only the first warning is looked at, so a new warning placed ahead of this one would break
    // the check.
    bool warned =
        !log.warnings.empty() && log.warnings[0].find("no YM3812 clock") != std::string::npos;
    EXPECT_EQ(warned, !c.clockInHeader);
  }
}

// A version past the newest layout korvo knows is read by that layout, with
// a warning naming both versions.
TEST(VgmHeader, ANewerVersionIsReadByTheNewestLayoutWithAWarning) {
  TestVgm v = smallLog();
  // The version is binary-coded decimal: 0x172 reads as 1.72. The data offset stays at 0x100, so
  // the clock field is present.
  v.version = 0x172;
  std::vector<uint8_t> bytes = v.bytes();
  VgmLog log;
  std::string error;
  ASSERT_TRUE(readBytes(bytes, &log, &error)) << error;
  EXPECT_EQ(log.version, 0x172u);
  EXPECT_EQ(log.clock, 3600000u);
  ASSERT_EQ(log.warnings.size(), 1u);
  EXPECT_EQ(log.warnings[0], "version 1.72 is newer than 1.71; read by the 1.71 layout");
}

TEST(VgmHeader, SecondChipFlagAndTopBitAreNotClock) {
  TestVgm v = smallLog();
  // Bits 31 and 30 are set above the clock. Bit 30 marks a second chip, and both must be masked
  // off to get 3579545 back.
  v.clockField = 0xC0000000u | 3579545;
  std::vector<uint8_t> bytes = v.bytes();
  VgmLog log;
  std::string error;
  ASSERT_TRUE(readBytes(bytes, &log, &error)) << error;
  EXPECT_EQ(log.clock, 3579545u);
  EXPECT_TRUE(log.dualChip);
  EXPECT_TRUE(log.warnings.empty());  // the flag alone, without 0xAA writes
}

TEST(VgmHeader, LoopOffsetAndLength) {
  TestVgm v;
  // A write and a 0x61 wait take three bytes each, so the loop mark lies 6 bytes into the
  // commands. The waits after it give 200 + 50 = 250 samples, and with the 300 before it 550 in
  // total.
  v.write(0x20, 1).wait(300).markLoop().write(0xB0, 0x31).wait(200).wait(50).end();
  std::vector<uint8_t> bytes = v.bytes();
  VgmLog log;
  std::string error;
  ASSERT_TRUE(readBytes(bytes, &log, &error)) << error;
  EXPECT_EQ(log.loopStart, 0x100u + 6);
  EXPECT_EQ(log.loopSamples, 250u);
  EXPECT_EQ(log.totalSamples, 550u);
  EXPECT_TRUE(log.warnings.empty());
}

TEST(VgmHeader, WarnsAboutLoopsThatCannotPlay) {
  struct Case {
    const char* name;
    bool loopHasWait;
    uint32_t loopLength;
    const char* warning;
  };
  const Case cases[] = {
      {"zero loop length", true, 0, "the loop length is 0"},
      {"loop without a wait", false, 1, "the loop part holds no wait"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestVgm v;
    v.write(0x20, 1).wait(300).markLoop().write(0xB0, 0);
    if (c.loopHasWait) v.wait(10);
    std::vector<uint8_t> bytes = v.end().bytes();
    // Patched after the build because loopSamples = 0 tells the writer to sum the waits itself, so
    // a zero length cannot be requested there. The second case gets length 1 for the opposite
    // reason: its sum would be 0, and the missing wait has to be the only fault.
    TestVgm::put(bytes, 0x20, c.loopLength);
    VgmLog log;
    std::string error;
    ASSERT_TRUE(readBytes(bytes, &log, &error)) << error;
    // A loopStart of 0 means no loop, so the log stays readable but is played once.
    EXPECT_EQ(log.loopStart, 0u);
    bool found = false;
    for (const std::string& w : log.warnings)
      found = found || w.find(c.warning) != std::string::npos;
    EXPECT_TRUE(found) << c.warning;
    // Endless repeats (-1) give a finite duration here because the loop was dropped.
    EXPECT_EQ(vgmDuration(log, -1), log.totalSamples);
  }
}

TEST(VgmTags, DecodesTheElevenStringsToUtf8) {
  TestVgm v = smallLog();
  v.withTags = true;
  // The strings follow the tag's fixed order, original-language forms after the English ones. The
  // last holds a character outside the 16-bit range, stored as the pair D83C DFB5, which must be
  // joined into one four-byte UTF-8 sequence.
  v.tags = {u"Title",
            u"\u30BF\u30A4\u30C8\u30EB",
            u"Game",
            u"",
            u"System",
            u"",
            u"Author \u00E9",
            u"",
            u"1991/05/02",
            u"rip",
            u"notes\nline two \U0001F3B5"};
  std::vector<uint8_t> bytes = v.bytes();
  VgmLog log;
  std::string error;
  ASSERT_TRUE(readBytes(bytes, &log, &error)) << error;
  ASSERT_TRUE(log.hasTags);
  EXPECT_EQ(log.tags[vgmTitle], "Title");
  EXPECT_EQ(log.tags[vgmTitleOriginal], "\xE3\x82\xBF\xE3\x82\xA4\xE3\x83\x88\xE3\x83\xAB");
  EXPECT_EQ(log.tags[vgmGame], "Game");
  EXPECT_EQ(log.tags[vgmSystem], "System");
  EXPECT_EQ(log.tags[vgmAuthor], "Author \xC3\xA9");
  EXPECT_EQ(log.tags[vgmDate], "1991/05/02");
  EXPECT_EQ(log.tags[vgmRipper], "rip");
  EXPECT_EQ(log.tags[vgmNotes], "notes\nline two \xF0\x9F\x8E\xB5");
  // The tag after the commands ends them.
  EXPECT_EQ(log.dataEnd, 0x100 + v.commands.size());
}

TEST(VgmTags, ShortTagsAndLoneSurrogates) {
  TestVgm v = smallLog();
  v.withTags = true;
  // The halves are added as char16_t values because a string literal cannot name a lone surrogate.
  // Each must become U+FFFD, and the B after the first must not be swallowed as its partner.
  v.tags = {std::u16string(u"A") + char16_t(0xD800) + u"B", std::u16string(1, char16_t(0xDC00))};
  std::vector<uint8_t> bytes = v.bytes();
  VgmLog log;
  std::string error;
  ASSERT_TRUE(readBytes(bytes, &log, &error)) << error;
  // The literal is split because a hex escape takes in every hex digit that follows, and B is one.
  EXPECT_EQ(log.tags[vgmTitle],
            "A\xEF\xBF\xBD"
            "B");
  EXPECT_EQ(log.tags[vgmTitleOriginal], "\xEF\xBF\xBD");
  EXPECT_EQ(log.tags[vgmNotes], "");  // the strings the tag lacks are empty
}

TEST(VgmStatsPass, CountsWritesGroupsAndOtherChips) {
  TestVgm v;
  // The operator and channel registers used here are the last valid ones of their ranges, such as
  // 0x35 and 0xA8. 0x36 and 0xC9 lie just past the end: they belong to no group but still count,
  // giving 5 + 6 + 3 = 14 writes.
  v.write(0x01, 0x20).write(0x08, 0x40).write(0x04, 0x80).write(0x35, 1).write(0x55, 1);
  v.write(0x75, 1).write(0x95, 1).write(0xA8, 1).write(0xB8, 1).write(0xC8, 1).write(0xF5, 1);
  v.write(0xBD, 0xE0).write(0x36, 0).write(0xC9, 0);  // the last two decode to nothing
  // 0x81 counts both as another chip's command and as a wait of one sample, which makes the wait
  // total 1 + 10 = 11.
  v.raw({0x50, 1}).raw({0x50, 2}).raw({0x52, 0, 0}).raw({0xAA, 1, 2}).raw({0x81});
  v.dataBlock(0, 3).wait(10).end();
  std::vector<uint8_t> bytes = v.bytes();
  VgmLog log;
  std::string error;
  ASSERT_TRUE(readBytes(bytes, &log, &error)) << error;
  const VgmStats& s = log.stats;
  EXPECT_EQ(s.writes, 14);
  EXPECT_EQ(s.groups, (1u << vgmGroupCount) - 1);
  EXPECT_TRUE(s.rhythmUsed);
  EXPECT_TRUE(s.waveSelectUsed);
  EXPECT_EQ(s.secondChipWrites, 1);
  EXPECT_EQ(s.otherCommands[0x50], 2);
  EXPECT_EQ(s.otherCommands[0x52], 1);
  EXPECT_EQ(s.otherCommands[0x81], 1);
  EXPECT_EQ(s.otherCommands[0x61], 0);
  EXPECT_EQ(s.dataBlocks, 1);
  EXPECT_EQ(s.waitSamples, 11);
  EXPECT_TRUE(s.endMark);

  TestVgm quiet;
  // 0xBD carries only the depth bits and 0x01 leaves the waveform enable bit clear. The groups are
  // marked by register, while the two used flags depend on the value.
  quiet.write(0xBD, 0xC0).write(0x01, 0x00).write(0x20, 1).wait(5).end();
  bytes = quiet.bytes();
  // The same log is read into again, so groups and flags left from the first program would fail
  // the checks below.
  ASSERT_TRUE(readBytes(bytes, &log, &error)) << error;
  EXPECT_FALSE(log.stats.rhythmUsed);
  EXPECT_FALSE(log.stats.waveSelectUsed);
  EXPECT_EQ(log.stats.groups, uint32_t{vgmGroupRhythm | vgmGroupTest | vgmGroupOperator});
  for (int bit = 0; bit < vgmGroupCount; ++bit) EXPECT_STRNE(vgmGroupName(bit), "");
}

TEST(VgmStatsPass, WarnsWhenTheHeaderTotalDiffersFromTheWaits) {
  TestVgm v = smallLog();
  v.totalSamples = 900;
  std::vector<uint8_t> bytes = v.bytes();
  VgmLog log;
  std::string error;
  ASSERT_TRUE(readBytes(bytes, &log, &error)) << error;
  // The header's figure is kept even though the waits disagree; the difference only earns a
  // warning.
  EXPECT_EQ(log.totalSamples, 900u);
  ASSERT_EQ(log.warnings.size(), 1u);
  EXPECT_NE(log.warnings[0].find("total of 900 samples differs from the commands' waits of 835"),
            std::string::npos);
}

TEST(VgmGzip, ReadsACompressedLogAsThePlainOne) {
  TestVgm v = smallLog();
  v.withTags = true;
  v.tags = {u"Zipped"};
  std::vector<uint8_t> plain = v.bytes();
  VgmLog a, b;
  std::string error;
  ASSERT_TRUE(readBytes(plain, &a, &error)) << error;
  ASSERT_TRUE(readBytes(gzipBytes(plain), &b, &error)) << error;
  EXPECT_FALSE(a.compressed);
  EXPECT_TRUE(b.compressed);
  // The log holds the unpacked bytes, so offsets such as commandsEnd refer to those and not to the
  // gzip data.
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(b.tags[vgmTitle], "Zipped");
  EXPECT_EQ(b.commandsEnd, a.commandsEnd);
  EXPECT_TRUE(vgmLooksLike(plain.data(), plain.size()));
  std::vector<uint8_t> zipped = gzipBytes(plain);
  EXPECT_TRUE(vgmLooksLike(zipped.data(), zipped.size()));
  const uint8_t kob[] = {'K', 'O', 'B', '1'};
  EXPECT_FALSE(vgmLooksLike(kob, sizeof kob));
}

class VgmFiles : public ::testing::Test {
 protected:
  // Returns the full path so that a call can stand directly as the argument of vgmLoadFile.
  std::string save(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = folder.path(name);
    support::writeFile(path, bytes);
    return path;
  }
  support::TempFolder folder;
};

TEST_F(VgmFiles, LoadsPlainAndCompressedFilesAndNamesTheFileOnFailure) {
  std::vector<uint8_t> plain = smallLog().bytes();
  VgmLog log;
  std::string error;
  ASSERT_TRUE(vgmLoadFile(save("a.vgz", gzipBytes(plain)), &log, &error)) << error;
  EXPECT_TRUE(log.compressed);
  EXPECT_EQ(log.bytes, plain);
  // The extension does not matter; the content does.
  ASSERT_TRUE(vgmLoadFile(save("a.bin", plain), &log, &error)) << error;

  // The name holds an escape character, which the message must show as a question mark instead of
  // passing it on to a terminal.
  std::string bad = save("bad\x1b.vgm", std::vector<uint8_t>(plain.begin(), plain.begin() + 20));
  EXPECT_FALSE(vgmLoadFile(bad, &log, &error));
  EXPECT_NE(error.find("bad?.vgm\" is not a playable VGM log: the header is cut short"),
            std::string::npos)
      << error;
  EXPECT_FALSE(vgmLoadFile(folder.path("missing.vgm"), &log, &error));
  EXPECT_NE(error.find("cannot read \""), std::string::npos) << error;
  EXPECT_FALSE(vgmLoadFile(folder.root(), &log, &error));
  EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
  // One byte over the limit, with a valid log at the front so that the size is the only thing to
  // object to.
  std::vector<uint8_t> huge(vgmMaxBytes + 1, 0);
  std::copy(plain.begin(), plain.end(), huge.begin());
  EXPECT_FALSE(vgmLoadFile(save("huge.vgm", huge), &log, &error));
  EXPECT_NE(error.find("larger than 16 MiB"), std::string::npos) << error;
}

// Every case of the shared table of malformed logs: one line naming what
// and where, and nothing half-read left behind.
TEST(VgmMalformed, EachFaultIsOneLineNamingWhatAndWhere) {
  for (const malformed::LogCase& c : malformed::logCases()) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.bytes();
    VgmLog log;
    // Filled beforehand so that the emptiness check below proves that the failed read cleared the
    // log, not that it never touched it.
    log.bytes = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(readBytes(bytes, &log, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_TRUE(log.bytes.empty());  // nothing half-read is left
  }
}

TEST(LogDuration, CountsTheLoopPerRepeat) {
  TestVgm v = loopProgram();
  std::vector<uint8_t> bytes = v.bytes();
  VgmLog log;
  std::string error;
  ASSERT_TRUE(vgmRead(bytes.data(), bytes.size(), &log, &error)) << error;
  // The loop is four rounds of 882 + 735 samples, 6468 in all, after a lead-in of 2000. So the
  // total is 8468, and two repeats give 8468 + 12936 = 21404.
  int64_t total = v.waitSum(), loop = v.waitSum(v.loopStep);
  EXPECT_EQ(vgmDuration(log, 0), total);
  EXPECT_EQ(vgmDuration(log, 2), total + 2 * loop);
  // With a real loop, endless play has no length, and -1 says so.
  EXPECT_EQ(vgmDuration(log, -1), -1);
  // This program marks no loop, so the repeat count must make no difference, not even -1. It also
  // uses all the wait forms, so the sum checks how each is decoded.
  TestVgm plain = waitFormsProgram();
  bytes = plain.bytes();
  ASSERT_TRUE(vgmRead(bytes.data(), bytes.size(), &log, &error)) << error;
  EXPECT_EQ(vgmDuration(log, 5), plain.waitSum());
  EXPECT_EQ(vgmDuration(log, -1), plain.waitSum());
}

}  // namespace
