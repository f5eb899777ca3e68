// The README's GStreamer commands, run as a reader runs them after the
// quick start: from a folder that holds the tree's examples and a build as
// `build/`, with nothing of the test's own GStreamer set-up. The players'
// sound goes into fakesink, so a song takes no real time, and their errors
// become failures (gst-play-1.0 and gst-discoverer-1.0 report them with
// exit status 0).
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "gst_harness.h"

namespace {

using namespace gsttest;
using support::readText;
using support::writeScript;

// The README's indented block that holds `line`, its lines unindented, as
// one shell script.
std::string blockHolding(const std::string& readme, const std::string& line) {
  std::istringstream lines(readme);
  std::string script, text;
  bool holds = false;
  while (std::getline(lines, text)) {
    if (text.rfind("    ", 0) == 0) {
      script += text.substr(4) + "\n";
      holds = holds || text.substr(4).rfind(line, 0) == 0;
    } else if (!text.empty()) {
      if (holds) return script;
      script.clear();
    }
  }
  return holds ? script : "";
}

class ReadmeGst : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directory(scratch.path("bin"));
    fs::create_directory(scratch.path("reader"));
    fs::create_directory_symlink(sourceDir() + "/examples", scratch.path("reader/examples"));
    fs::create_directory_symlink(KORVO_BINARY_DIR, scratch.path("reader/build"));
    // The stubs call the real tools by their paths.
    auto real = [](const char* tool) {
      gchar* found = g_find_program_in_path(tool);
      std::string path = found ? found : "";
      g_free(found);
      return path;
    };
    const std::string play = real("gst-play-1.0"), launch = real("gst-launch-1.0"),
                      discoverer = real("gst-discoverer-1.0");
    ASSERT_FALSE(play.empty() || launch.empty() || discoverer.empty())
        << "gst-play-1.0, gst-launch-1.0 and gst-discoverer-1.0 are needed";
    writeScript(scratch.path("bin/gst-play-1.0"),
                "#!/bin/sh\nfor f; do [ -f \"$f\" ] || { echo \"no file $f\" >&2; exit 3; }; done\n"
                "out=$('" +
                    play +
                    "' --audiosink=fakesink \"$@\" 2>&1); echo \"$out\"\n"
                    "case \"$out\" in *ERROR*) exit 4;; esac\n");
    writeScript(scratch.path("bin/gst-launch-1.0"),
                "#!/bin/bash\nargs=()\n"
                "for a; do [ \"$a\" = autoaudiosink ] && a=fakesink; args+=(\"$a\"); done\n"
                "exec '" +
                    launch + "' \"${args[@]}\"\n");
    writeScript(scratch.path("bin/gst-discoverer-1.0"),
                "#!/bin/sh\nout=$('" + discoverer +
                    "' \"$@\" 2>&1); echo \"$out\"\n"
                    "case \"$out\" in *Duration:*) ;; *) exit 5;; esac\n");
  }

  // `script` run by bash -e in the reader's folder, with a home of its own
  // and GStreamer's plugin path and registry unset or its own.
  ProgramResult run(const std::string& script) {
    std::string path = scratch.path("bin") + ":" + g_getenv("PATH");
    return runGstTool({"bash", "-e", "-c", "cd '" + scratch.path("reader") + "'\n" + script},
                      {{"PATH", path},
                       {"HOME", scratch.path("home")},
                       {"XDG_DATA_HOME", scratch.path("home/.local/share")},
                       {"GST_PLUGIN_PATH", ""},
                       {"GST_REGISTRY", scratch.path("registry.bin")}});
  }

  TempFolder scratch;
  const std::string readme = readText(sourceDir() + "/README.md");
};

TEST_F(ReadmeGst, ThePlayCommandsRunFromTheBuild) {
  std::string script = blockHolding(readme, "export GST_PLUGIN_PATH=");
  ASSERT_FALSE(script.empty()) << "no block that sets GST_PLUGIN_PATH";
  ProgramResult r = run(script);
  EXPECT_EQ(r.status, 0) << script << "\n" << r.out << r.err;
}

TEST_F(ReadmeGst, TheUsersPluginFolderTakesThePlugin) {
  std::string script = blockHolding(readme, "gst-inspect-1.0 korvo");
  ASSERT_FALSE(script.empty()) << "no block that runs gst-inspect-1.0 korvo";
  ProgramResult r = run(script);
  ASSERT_EQ(r.status, 0) << script << "\n" << r.out << r.err;
  EXPECT_NE(r.out.find(scratch.path("home/.local/share/gstreamer-1.0/plugins/libgstkorvo.so")),
            std::string::npos)
      << r.out;
}

}  // namespace
