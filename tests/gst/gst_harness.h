// Test-only support for the plugin's tests: GStreamer started on the build's
// plugin with a registry of its own, pipelines run to their end with a
// timeout, samples pulled from an appsink, the reference renders of
// korvo-render and modules built in code.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fixture_modules.h"
#include "kobbuild.h"
#include "temp_files.h"

namespace gsttest {

using Samples = std::vector<int16_t>;

using support::TempFolder;
using support::writeFile;

// Where the examples live, and the paths of the three of them.
std::string sourceDir();
std::vector<std::string> examplePaths();

// korvo-render's raw samples for `path` with the given extra arguments
// (e.g. {"--loops", "3"}); one call per distinct request.
const Samples& rendered(const std::string& path, const std::vector<std::string>& options = {});
// korvo-info's length of the song once through: leading silence and samples.
int64_t infoLength(const std::string& path);

// A program run to its end: exit status (-1: did not end normally) and its
// standard output and error.
struct ProgramResult {
  int status = -1;
  std::string out;
  std::string err;
};
using Environment = std::map<std::string, std::string>;
// Runs a program (found on PATH) with the test's environment and the given
// changes, to its end.
ProgramResult runProgram(const std::vector<std::string>& arguments,
                         const Environment& changes = {});
// The same for one of the GStreamer tools, which load the plugin: in a
// sanitizer build the sanitizer runtime is preloaded for the plugin's sake.
ProgramResult runGstTool(const std::vector<std::string>& arguments,
                         const Environment& changes = {});

// The time stamp of a sample, as the element gives it.
inline GstClockTime sampleTime(int64_t sample) {
  return gst_util_uint64_scale_int(static_cast<guint64>(sample), GST_SECOND, 44100);
}

// An owned pipeline, taken down to NULL and freed on destruction.
class Pipeline {
 public:
  explicit Pipeline(const std::string& description);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  GstElement* get() const { return pipeline_; }
  GstElement* byName(const char* name) const;  // borrowed
  GstAppSink* appsink(const char* name = "sink") const;
  // Changes the state and waits (at most 20 s) for it to be reached.
  bool setState(GstState state);
  // The first error on the bus so far (empty: none), without waiting.
  std::string pendingError();
  // Waits for EOS or an error: true at EOS; the error's message otherwise,
  // or "timeout" after `seconds`.
  bool waitEnd(std::string* error, int seconds = 60);
  // Every tag message's list merged, once the pipeline has run.
  GstTagList* tags() const { return tags_; }

 private:
  bool handle(GstMessage* message, std::string* error);
  GstElement* pipeline_ = nullptr;
  GstTagList* tags_ = nullptr;
  std::string error_;
};

// A buffer as it came out, without its data.
struct BufferInfo {
  GstClockTime pts = GST_CLOCK_TIME_NONE;
  GstClockTime duration = GST_CLOCK_TIME_NONE;
  guint64 offset = 0;
  guint64 offsetEnd = 0;
  bool discont = false;
  GstSegment segment{};
};

// Pulls from an appsink until `count` samples have come (or EOS, or 20 s
// without a sample), appending the samples and each buffer's facts.
struct Pulled {
  Samples samples;
  std::vector<BufferInfo> buffers;
  bool eos = false;
};
void pull(GstAppSink* sink, size_t count, Pulled* into);

}  // namespace gsttest
