// libkorvo.dll under Wine: dll_render.exe, a C program cross-built against
// the DLL's import library, renders every example and a register log once
// through and its output equals korvo-render's byte for byte; a file the library refuses
// gets the line the library gives on this system as well. The Windows
// programs need no DLL that a bare Windows lacks (Wine ships some, zlib's
// among them, so a run under Wine alone would not show it), and the DLL
// exports the header's functions and nothing else.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "e2e_support.h"
#include "korvo.h"
#include "wine_run.h"

namespace {

using namespace std::chrono_literals;

std::string dllRender() { return wine::windowsProgram("tests/windows/dll/dll_render.exe"); }

std::vector<std::string> examples() {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(KORVO_SOURCE_DIR "/examples"))
    if (entry.path().extension() == ".kob") paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// dll_render.exe's exit status with the arguments, run in `folder`; its
// output (standard output and error together) in *shown.
int runDllRender(const e2e::TempFolder& folder, std::vector<std::string> args, std::string* shown) {
  wine::WineProcess process(dllRender(), std::move(args), folder.root(), {}, wine::Input::Pipe);
  std::string error;
  EXPECT_TRUE(process.start(&error)) << error;
  int status = process.waitExit(60s);
  *shown = process.shown();
  return status;
}

// A host program's exit status, its standard output written to `output`.
int runHost(const std::vector<std::string>& args, const std::string& output) {
  support::ChildSpec spec;
  spec.args = args;
  spec.out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(spec.out, 0) << output;
  std::string error;
  pid_t child = support::spawnChild(spec, &error);
  close(spec.out);
  EXPECT_GT(child, 0) << error;
  return child > 0 ? support::waitChild(child) : -1;
}

// Every example, and a register log korvo-render writes of one, plain and
// gzip-compressed (the DLL carries its own zlib): in mono, and with a
// channel mask and a stereo width, which give the frames korvo-render
// writes with the same --mute and --stereo.
TEST(LibkorvoDllUnderWine, RendersEveryExampleAndALogAsKorvoRenderDoes) {
  ASSERT_TRUE(std::filesystem::exists(dllRender()))
      << dllRender()
      << " is missing: build the Windows tree's dll_render first (scripts/test.sh does)";
  e2e::TempFolder logs;
  std::vector<std::string> paths = examples();
  ASSERT_FALSE(paths.empty());
  std::string log = logs.path("song.vgm");
  ASSERT_EQ(runHost({KORVO_RENDER, paths.front(), log}, "/dev/null"), 0);
  ASSERT_EQ(runHost({"gzip", "-c", log}, logs.path("song.vgz")), 0);
  paths.push_back(log);
  paths.push_back(logs.path("song.vgz"));
  const struct {
    std::vector<std::string> dll, tool;
    size_t frameBytes;
  } ways[] = {
      {{}, {}, 2},
      {{"0x1ef", "60"}, {"--mute", "5", "--stereo", "60"}, 4},
  };
  for (const auto& way : ways) {
    for (const std::string& path : paths) {
      SCOPED_TRACE(path + (way.dll.empty() ? "" : " masked, in stereo"));
      e2e::TempFolder folder;
      std::string shown;
      std::vector<std::string> dllArgs = {path, "dll.raw"};
      dllArgs.insert(dllArgs.end(), way.dll.begin(), way.dll.end());
      ASSERT_EQ(runDllRender(folder, dllArgs, &shown), 0) << shown;
      std::vector<std::string> toolArgs = {KORVO_RENDER};
      toolArgs.insert(toolArgs.end(), way.tool.begin(), way.tool.end());
      toolArgs.insert(toolArgs.end(), {path, "-"});
      ASSERT_EQ(runHost(toolArgs, folder.path("tool.raw")), 0);
      std::vector<uint8_t> expected = e2e::readFile(folder.path("tool.raw"));
      std::vector<uint8_t> got = e2e::readFile(folder.path("dll.raw"));
      ASSERT_GT(expected.size(), 44100u * way.frameBytes * 10);
      EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
      EXPECT_EQ(shown, "libkorvo " KORVO_VERSION_STRING ": " +
                           std::to_string(expected.size() / way.frameBytes) + " samples\n");
    }
  }
}

// A fresh seek through the DLL, far enough to be split over threads: the
// samples from there are korvo-render's.
TEST(LibkorvoDllUnderWine, SeeksAsKorvoRenderRenders) {
  std::vector<std::string> paths = examples();
  ASSERT_FALSE(paths.empty());
  e2e::TempFolder folder;
  std::string shown;
  const size_t from = 44100 * 40 + 441;
  ASSERT_EQ(runDllRender(folder, {paths.front(), "dll.raw", "seek", std::to_string(from)}, &shown),
            0)
      << shown;
  ASSERT_EQ(runHost({KORVO_RENDER, paths.front(), "-"}, folder.path("tool.raw")), 0);
  std::vector<uint8_t> expected = e2e::readFile(folder.path("tool.raw"));
  ASSERT_GT(expected.size(), 2 * from + 44100);
  expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(2 * from));
  EXPECT_TRUE(e2e::readFile(folder.path("dll.raw")) == expected);
}

// The stems through the DLL: each channel's column is the file
// korvo-render --stems writes for it, and all zeros for a channel that
// gets none (silent).
TEST(LibkorvoDllUnderWine, StemsAreKorvoRendersStemFiles) {
  std::vector<std::string> paths = examples();
  ASSERT_FALSE(paths.empty());
  e2e::TempFolder folder;
  std::string shown;
  ASSERT_EQ(runDllRender(folder, {paths.front(), "dll.raw", "stems"}, &shown), 0) << shown;
  ASSERT_EQ(runHost({KORVO_RENDER, "--stems", folder.path("stem-%d.raw"), paths.front()},
                    "/dev/null"),
            0);
  std::vector<uint8_t> got = e2e::readFile(folder.path("dll.raw"));
  const size_t frames = got.size() / (2 * KORVO_CHANNELS);
  ASSERT_GT(frames, 44100u * 10);
  int stemFiles = 0;
  for (int c = 0; c < KORVO_CHANNELS; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c + 1));
    const std::string file = folder.path("stem-" + std::to_string(c + 1) + ".raw");
    std::vector<uint8_t> expected(2 * frames, 0);
    if (std::filesystem::exists(file)) {
      expected = e2e::readFile(file);
      ++stemFiles;
    }
    ASSERT_EQ(expected.size(), 2 * frames);
    size_t unlike = 0;
    for (size_t n = 0; n < frames; ++n) {
      const size_t at = 2 * (KORVO_CHANNELS * n + static_cast<size_t>(c));
      unlike += got[at] != expected[2 * n] || got[at + 1] != expected[2 * n + 1];
    }
    EXPECT_EQ(unlike, 0u);
  }
  EXPECT_GT(stemFiles, 2);
}

TEST(LibkorvoDllUnderWine, RefusesAFileWithTheLibrarysLine) {
  e2e::TempFolder folder;
  e2e::writeFile(folder.path("bad.kob"), {'K', 'O', 'B', ' ', 1, 2, 3});
  e2e::writeFile(folder.path("text.kob"), {'h', 'e', 'l', 'l', 'o'});
  for (const char* name : {"missing.kob", "bad.kob", "text.kob"}) {
    SCOPED_TRACE(name);
    // The line the library gives here, run in the same folder.
    std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(folder.root());
    char line[256];
    korvo_song* song = nullptr;
    int status = korvo_open_file(name, &song, line, sizeof line);
    std::filesystem::current_path(here);
    ASSERT_NE(status, KORVO_OK);
    std::string shown;
    EXPECT_EQ(runDllRender(folder, {name, "out.raw"}, &shown), 1);
    EXPECT_EQ(shown, std::string("dll_render: ") + line + " (" + korvo_status_text(status) + ")\n");
    EXPECT_FALSE(std::filesystem::exists(folder.path("out.raw")));
  }
}

// What objdump shows of a Windows program's headers, line by line (each
// without its line break).
std::vector<std::string> headerLines(const std::string& program) {
  std::vector<std::string> lines;
  std::string command = std::string("'") + KORVO_MINGW_OBJDUMP + "' -p '" + program + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    lines.push_back(text);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

// The DLL names in the import table of a Windows program, as objdump lists
// them ("\tDLL Name: KERNEL32.dll").
std::set<std::string> importedDlls(const std::string& program) {
  std::set<std::string> names;
  const std::string tag = "DLL Name: ";
  for (const std::string& text : headerLines(program)) {
    size_t at = text.find(tag);
    if (at != std::string::npos) names.insert(text.substr(at + tag.size()));
  }
  return names;
}

TEST(WindowsPrograms, ImportOnlyTheSystemsDlls) {
  struct Case {
    const char* program;
    std::set<std::string> dlls;
  } cases[] = {
      {"src/driver/korvo.exe", {"KERNEL32.dll", "msvcrt.dll", "WINMM.dll"}},
      {"src/libkorvo/libkorvo.dll", {"KERNEL32.dll", "msvcrt.dll"}},
      {"tests/windows/dll/dll_render.exe", {"KERNEL32.dll", "msvcrt.dll", "libkorvo.dll"}},
      // The copy beside dll_render.exe is the library's current build.
      {"tests/windows/dll/libkorvo.dll", {"KERNEL32.dll", "msvcrt.dll"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::string path = wine::windowsProgram(c.program);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    std::set<std::string> got = importedDlls(path);
    std::string listed;
    for (const std::string& name : got) listed += " " + name;
    EXPECT_EQ(got, c.dlls) << "imports:" << listed;
  }
  EXPECT_EQ(e2e::readFile(wine::windowsProgram("src/libkorvo/libkorvo.dll")),
            e2e::readFile(wine::windowsProgram("tests/windows/dll/libkorvo.dll")))
      << "the DLL beside dll_render.exe is not the one built";
}

// The functions the header declares (KORVO_API ... korvo_name(), sorted.
std::vector<std::string> declaredFunctions() {
  std::vector<uint8_t> bytes = e2e::readFile(KORVO_SOURCE_DIR "/include/korvo.h");
  const std::string header(bytes.begin(), bytes.end());
  const std::regex declaration(R"(KORVO_API[^;(]*[ *](korvo_[a-z0-9_]+)\()");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration);
       it != std::sregex_iterator(); ++it)
    names.push_back((*it)[1]);
  std::sort(names.begin(), names.end());
  return names;
}

// The names in a DLL's export table, as objdump lists them
// ("\t[   3] korvo_close"), sorted.
std::vector<std::string> exportedNames(const std::string& dll) {
  std::vector<std::string> names;
  bool inTable = false;
  const std::regex entry(R"(^\s*\[\s*[0-9]+\] (\S+)\s*$)");
  for (const std::string& text : headerLines(dll)) {
    std::smatch match;
    if (text.find("[Ordinal/Name Pointer] Table") != std::string::npos)
      inTable = true;
    else if (inTable && std::regex_match(text, match, entry))
      names.push_back(match[1]);
    else
      inTable = false;
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The DLL exports the header's functions and nothing else.
TEST(WindowsPrograms, DllExportsExactlyTheHeadersFunctions) {
  const std::vector<std::string> declared = declaredFunctions();
  ASSERT_GT(declared.size(), 30u) << "the header's declarations were not read";
  const std::vector<std::string> exported =
      exportedNames(wine::windowsProgram("src/libkorvo/libkorvo.dll"));
  EXPECT_EQ(exported, declared) << exported.size() << " exported, " << declared.size()
                                << " declared";
}

}  // namespace
