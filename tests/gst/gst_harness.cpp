// Test-only support for the plugin's tests (see gst_harness.h). Every test
// process starts GStreamer once, with GST_PLUGIN_PATH at the build's plugin
// folder and GST_REGISTRY in a folder of its own, scanned in process so
// that a sanitizer build's plugin loads into a sanitizer build's program.
#include "gst_harness.h"

#include "example_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace gsttest {

std::string sourceDir() { return KORVO_SOURCE_DIR; }

std::vector<std::string> examplePaths() {
  std::vector<std::string> paths;
  for (const std::string& name : support::exampleNames())
    paths.push_back(support::examplePath(name));
  return paths;
}

namespace {

// Makes one shell word for the popen command lines. Within single quotes the shell expands
// nothing, so blanks, $ and double quotes pass as they are: it's becomes 'it'\''s', and an empty
// text becomes '', still a word of its own.
std::string quoted(const std::string& text) {
  // Each ' becomes '\'' inside single quotes (appended piece by piece: gcc 12
  // misreads a chain of + here, -Wrestrict).
  std::string out(1, '\'');
  for (char c : text) {
    if (c == '\'') {
      out.append("'\\''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

// Reads until fread returns 0, at the end or on an error. Chunks are appended by count, so zero
// bytes in sample data survive. The pipe stays open: the caller closes it and gets the exit
// status.
std::string readAll(FILE* pipe) {
  std::string out;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  return out;
}

// GStreamer for the whole test program, set up before the first test.
class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    setenv("GST_PLUGIN_PATH", KORVO_GST_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", folder_->path("registry.bin").c_str(), 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    // The leak tracer keeps track of every GStreamer object, so that a test
    // can ask which of them are still alive.
    setenv("GST_TRACERS", "leaks", 1);
    // gst_init reads the variables set above, so they have to be in place first.
    gst_init(nullptr, nullptr);
  }
  void TearDown() override {
    // GStreamer goes down before the folder that holds its registry file is released.
    gst_deinit();
    folder_.reset();
  }

 private:
  std::unique_ptr<TempFolder> folder_;
};

// Registers during static initialization, before main can run the tests. googletest owns the
// object and deletes it; the variable exists only for its initializer.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new GstEnvironment);

}  // namespace

// Runs korvo-render once per distinct command line and keeps the samples for the life of the
// process. Map nodes never move, so the returned reference stays valid while later calls add
// entries. The key holds the path, not the contents: a file rewritten under the same path would
// still give the first samples.
const Samples& rendered(const std::string& path, const std::vector<std::string>& options) {
  static std::map<std::string, Samples> cache;
  std::string command = quoted(KORVO_RENDER_PATH);
  for (const std::string& word : options) command.append(" ").append(quoted(word));
  command.append(" ").append(quoted(path)).append(" - 2>/dev/null");
  auto found = cache.find(command);
  if (found != cache.end()) return found->second;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run korvo-render");
  std::string bytes = readAll(pipe);
  // A failed render throws here, before anything enters the cache.
  if (pclose(pipe) != 0) throw std::runtime_error("korvo-render failed on " + path);
  // Two bytes make one value, so stereo output counts twice per frame.
  Samples samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return cache.emplace(command, std::move(samples)).first->second;
}

// The song's length in samples with its leading silence included. Output that is not JSON, or
// lacks a key, throws from the parser.
int64_t infoLength(const std::string& path) {
  std::string command = quoted(KORVO_INFO_PATH);
  command.append(" --json ").append(quoted(path));
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run korvo-info");
  std::string text = readAll(pipe);
  pclose(pipe);
  auto length = nlohmann::json::parse(text).at("length");
  return length.at("leadingSilenceSamples").get<int64_t>() + length.at("samples").get<int64_t>();
}

// Runs a program without a shell, so arguments need no quoting, and blocks until it exits. The
// changes go into a copy of the environment, never into the test process's own. If the program
// cannot start, err holds the reason.
ProgramResult runProgram(const std::vector<std::string>& arguments, const Environment& changes) {
  gchar** childEnvironment = g_get_environ();
  // g_environ_setenv may reallocate the array, so the old pointer must be replaced by the result
  // each time.
  for (const auto& [name, value] : changes)
    childEnvironment = g_environ_setenv(childEnvironment, name.c_str(), value.c_str(), TRUE);
  // The leak tracer is the test program's own.
  childEnvironment = g_environ_unsetenv(childEnvironment, "GST_TRACERS");
  std::vector<gchar*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<gchar*>(argument.c_str()));
  argv.push_back(nullptr);
  ProgramResult result;
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (g_spawn_sync(nullptr, argv.data(), childEnvironment, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                   &out, &err, &status, &error)) {
    // The wait status is not the exit code: on Linux, exit code 3 arrives as 768. A program ended
    // by a signal gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = out ? out : "";
    result.err = err ? err : "";
  } else {
    result.err = error->message;
    g_error_free(error);
  }
  g_free(out);
  g_free(err);
  g_strfreev(childEnvironment);
  return result;
}

ProgramResult runGstTool(const std::vector<std::string>& arguments, const Environment& changes) {
  Environment all = changes;
  std::string sanitizer = KORVO_SANITIZER_RUNTIME;
  if (!sanitizer.empty()) {
    // The tools are no sanitizer builds: the runtime goes first so that the
    // plugin can load, and their own leaks at exit are not the plugin's (the
    // tests in process check those).
    all["LD_PRELOAD"] = sanitizer;
    const char* options = std::getenv("ASAN_OPTIONS");
    // The last setting of an option wins, so appending overrides an earlier detect_leaks.
    all["ASAN_OPTIONS"] = std::string(options ? options : "") + ":detect_leaks=0";
  }
  return runProgram(arguments, all);
}

Pipeline::Pipeline(const std::string& description) {
  GError* error = nullptr;
  pipeline_ = gst_parse_launch(description.c_str(), &error);
  // The parser can return a pipeline along with an error. The destructor does not run when a
  // constructor throws, so both are freed here.
  if (error != nullptr) {
    std::string message = error->message;
    g_error_free(error);
    if (pipeline_ != nullptr) gst_object_unref(pipeline_);
    throw std::runtime_error("cannot make \"" + description + "\": " + message);
  }
  tags_ = gst_tag_list_new_empty();
}

Pipeline::~Pipeline() {
  // An element must be in the NULL state before its last reference goes; this also stops the
  // streaming threads.
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(pipeline_);
  gst_tag_list_unref(tags_);
}

// The result is borrowed: callers must not unref it or use it after the Pipeline is gone.
GstElement* Pipeline::byName(const char* name) const {
  GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline_), name);
  if (element != nullptr) gst_object_unref(element);  // the pipeline keeps it
  return element;
}

GstAppSink* Pipeline::appsink(const char* name) const {
  GstElement* element = byName(name);
  return element != nullptr ? GST_APP_SINK(element) : nullptr;
}

// Waits up to 20 seconds for an asynchronous change to finish; one still pending then counts as
// failure.
bool Pipeline::setState(GstState state) {
  if (gst_element_set_state(pipeline_, state) == GST_STATE_CHANGE_FAILURE) return false;
  return gst_element_get_state(pipeline_, nullptr, nullptr, 20 * GST_SECOND) ==
         GST_STATE_CHANGE_SUCCESS;
}

// Records one bus message and tells whether it ends the stream. The message stays the caller's to
// unref.
bool Pipeline::handle(GstMessage* message, std::string* error) {
  bool end = false;
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GError* gerror = nullptr;
      gst_message_parse_error(message, &gerror, nullptr);
      // The first error is kept, since later ones are often only its consequences.
      if (error_.empty()) error_ = gerror->message;
      g_error_free(gerror);
      end = true;
      break;
    }
    case GST_MESSAGE_EOS:
      end = true;
      break;
    case GST_MESSAGE_TAG: {
      GstTagList* list = nullptr;
      gst_message_parse_tag(message, &list);
      // A newer value replaces the same tag's older one; other tags stay.
      gst_tag_list_insert(tags_, list, GST_TAG_MERGE_REPLACE);
      gst_tag_list_unref(list);
      break;
    }
    default:
      break;
  }
  if (error != nullptr) *error = error_;
  return end;
}

// Empties the bus without waiting. An end-of-stream message is consumed too, so a later waitEnd
// would no longer see it.
std::string Pipeline::pendingError() {
  GstBus* bus = gst_element_get_bus(pipeline_);
  while (GstMessage* message = gst_bus_pop(bus)) {
    handle(message, nullptr);
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return error_;
}

bool Pipeline::waitEnd(std::string* error, int seconds) {
  GstBus* bus = gst_element_get_bus(pipeline_);
  // The deadline is fixed once, so a run of tag messages cannot prolong the wait.
  GstClockTime deadline = gst_util_get_timestamp() + GST_SECOND * static_cast<guint64>(seconds);
  bool eos = false;
  for (;;) {
    GstClockTime now = gst_util_get_timestamp();
    if (now >= deadline) {
      // The timeout is recorded like an error, so later calls report it too.
      if (error_.empty()) error_ = "timeout";
      break;
    }
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, deadline - now,
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_TAG));
    if (message == nullptr) continue;
    eos = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    bool end = handle(message, nullptr);
    gst_message_unref(message);
    if (end) break;
  }
  gst_object_unref(bus);
  if (error != nullptr) *error = error_;
  // An end of stream after an earlier recorded error is still a failure.
  return eos && error_.empty();
}

// Appends at least count more values unless the stream ends or stalls. Buffers are taken whole:
// asking for 5000 from buffers of 1024 gives 5120.
void pull(GstAppSink* sink, size_t count, Pulled* into) {
  size_t goal = into->samples.size() + count;
  while (into->samples.size() < goal) {
    GstSample* sample = gst_app_sink_try_pull_sample(sink, 20 * GST_SECOND);
    if (sample == nullptr) {
      // No sample means either end of stream or 20 seconds without data; eos tells them apart.
      into->eos = gst_app_sink_is_eos(sink);
      return;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    BufferInfo info;
    info.pts = GST_BUFFER_PTS(buffer);
    info.duration = GST_BUFFER_DURATION(buffer);
    info.offset = GST_BUFFER_OFFSET(buffer);
    info.offsetEnd = GST_BUFFER_OFFSET_END(buffer);
    info.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    if (const GstSegment* segment = gst_sample_get_segment(sample)) info.segment = *segment;
    into->buffers.push_back(info);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    size_t at = into->samples.size();
    into->samples.resize(at + map.size / 2);
    // Halving and doubling drops an odd last byte: 7 bytes give 3 values, 6 bytes copied.
    std::memcpy(into->samples.data() + at, map.data, map.size / 2 * 2);
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
  }
}

}  // namespace gsttest
