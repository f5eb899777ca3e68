// Length, seeking and repeats: what playbin reports and plays after a seek,
// korvodec's seeks of every kind (flushing or not, forward and back, in
// time and in samples, with an end) each landing on the exact sample, many
// quick seeks in a row on a module and on a log, and the repeat property
// against korvo-render's passes.
#include <gtest/gtest.h>

#include <algorithm>

#include "gst_harness.h"
#include "gst_logs.h"

namespace {

using namespace gsttest;

// The samples [from, from + count) of a render, cut at its end.
Samples slice(const Samples& all, int64_t from, size_t count) {
  size_t begin = std::min(all.size(), static_cast<size_t>(from));
  size_t end = std::min(all.size(), begin + count);
  return Samples(all.begin() + static_cast<ptrdiff_t>(begin),
                 all.begin() + static_cast<ptrdiff_t>(end));
}

bool seek(GstElement* element, GstFormat format, GstSeekFlags flags, int64_t start,
          int64_t stop = -1) {
  return gst_element_seek(element, 1.0, format, flags, GST_SEEK_TYPE_SET, start,
                          stop < 0 ? GST_SEEK_TYPE_NONE : GST_SEEK_TYPE_SET, stop);
}

TEST(Playbin, DurationIsTheSongsAndASeekPlaysTheMatchingSlice) {
  const std::string path = examplePaths()[0];
  gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
  Pipeline p(std::string("playbin uri=\"") + uri +
             "\" audio-sink=\"appsink name=sink sync=false\" video-sink=fakesink");
  g_free(uri);
  ASSERT_TRUE(p.setState(GST_STATE_PAUSED)) << p.pendingError();

  int64_t length = infoLength(path);
  gint64 time = -1, samples = -1;
  ASSERT_TRUE(gst_element_query_duration(p.get(), GST_FORMAT_TIME, &time));
  EXPECT_EQ(time, static_cast<gint64>(sampleTime(length)));
  EXPECT_EQ(static_cast<size_t>(length), rendered(path).size());
  GstElement* decoder = nullptr;
  // The decoder decodebin picked answers in samples as well.
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(p.get()));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    GstElement* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr && std::string(GST_OBJECT_NAME(factory)) == "korvodec")
      decoder = GST_ELEMENT(gst_object_ref(element));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(elements);
  ASSERT_NE(decoder, nullptr) << "decodebin did not pick korvodec";
  EXPECT_TRUE(gst_element_query_duration(decoder, GST_FORMAT_DEFAULT, &samples));
  EXPECT_EQ(samples, length);
  gst_object_unref(decoder);

  ASSERT_TRUE(seek(p.get(), GST_FORMAT_TIME,
                   static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                   30 * GST_SECOND));
  ASSERT_TRUE(p.setState(GST_STATE_PLAYING)) << p.pendingError();
  Pulled pulled;
  pull(p.appsink(), 10 * 44100, &pulled);
  ASSERT_FALSE(pulled.buffers.empty());
  EXPECT_EQ(pulled.buffers.front().pts, 30 * GST_SECOND);
  ASSERT_GE(pulled.samples.size(), 10u * 44100);
  pulled.samples.resize(10 * 44100);
  EXPECT_TRUE(pulled.samples == slice(rendered(path), 30 * 44100, 10 * 44100));
  EXPECT_EQ(p.pendingError(), "");
}

// A module long enough for seeks on both sides of the playing position.
class Seeking : public ::testing::Test {
 protected:
  void SetUp() override {
    path = folder.path("intro.kob");
    writeFile(path, kobBuild(introAndBody()));
    song = &rendered(path);
  }
  TempFolder folder;
  std::string path;
  const Samples* song = nullptr;
};

struct SeekCase {
  const char* what;
  bool flush;
  size_t playedBefore;  // samples pulled before the seek
  GstFormat format;
  int64_t target;  // a sample
  int64_t stop;    // a sample, -1 for none
};

/*
** Each seek lands on its sample exactly: the first buffer after it starts
** there, marked as a discontinuity, and from there on the samples are the
** render's. A non-flushing seek lets what was under way play out and then
** continues the running time where it stopped.
*/
TEST_F(Seeking, EverySeekLandsOnItsSample) {
  const int64_t end = static_cast<int64_t>(song->size());
  const SeekCase cases[] = {
      {"flushing, forward into the middle of a tick", true, 4096, GST_FORMAT_TIME, 100003, -1},
      {"flushing, back near the start", true, 200000, GST_FORMAT_TIME, 5000, -1},
      {"flushing, back to the start", true, 50000, GST_FORMAT_TIME, 0, -1},
      {"flushing, to a tick boundary", true, 0, GST_FORMAT_TIME, 2450 * 37, -1},
      {"flushing, in samples", true, 3000, GST_FORMAT_DEFAULT, 77777, -1},
      {"flushing, with an end", true, 1000, GST_FORMAT_TIME, 150000, 160001},
      {"flushing, to the last sample", true, 0, GST_FORMAT_TIME, end - 1, -1},
      {"not flushing, forward", false, 10000, GST_FORMAT_TIME, 300001, -1},
      {"not flushing, back", false, 40000, GST_FORMAT_DEFAULT, 12345, -1},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A non-flushing seek waits for the buffer under way, so its sink plays
    // in real time instead of waiting for this thread to pull.
    Pipeline p("filesrc location=\"" + path + "\" ! korvodec name=dec ! appsink name=sink " +
               (c.flush ? "sync=false max-buffers=2" : "sync=true"));
    ASSERT_TRUE(p.setState(GST_STATE_PLAYING)) << p.pendingError();
    Pulled before;
    pull(p.appsink(), c.playedBefore, &before);
    GstClockTime oldEnd = 0;
    GstSeekFlags flags = c.flush ? GST_SEEK_FLAG_FLUSH : GST_SEEK_FLAG_NONE;
    int64_t start =
        c.format == GST_FORMAT_TIME ? static_cast<int64_t>(sampleTime(c.target)) : c.target;
    int64_t stop = c.stop < 0                    ? -1
                   : c.format == GST_FORMAT_TIME ? static_cast<int64_t>(sampleTime(c.stop))
                                                 : c.stop;
    ASSERT_TRUE(seek(p.get(), c.format, flags, start, stop));

    // Buffers still under way from before a non-flushing seek come first.
    Pulled after;
    size_t want = c.stop >= 0 ? static_cast<size_t>(end) : 30000;
    pull(p.appsink(), want, &after);
    size_t first = 0, skipped = 0;
    while (first < after.buffers.size() &&
           !(after.buffers[first].discont && after.buffers[first].offset == guint64(c.target))) {
      skipped += after.buffers[first].offsetEnd - after.buffers[first].offset;
      oldEnd = after.buffers[first].pts + after.buffers[first].duration;
      ++first;
    }
    ASSERT_LT(first, after.buffers.size()) << "no buffer starts at the target";
    if (c.flush) {
      EXPECT_EQ(first, 0u) << "buffers from before a flushing seek";
    }
    const BufferInfo& landed = after.buffers[first];
    EXPECT_EQ(landed.pts, sampleTime(c.target));
    EXPECT_EQ(landed.segment.start, sampleTime(c.target));
    if (!c.flush) {
      if (first == 0) oldEnd = before.buffers.back().pts + before.buffers.back().duration;
      const GstSegment& old =
          first == 0 ? before.buffers.back().segment : after.buffers[first - 1].segment;
      EXPECT_EQ(gst_segment_to_running_time(&landed.segment, GST_FORMAT_TIME, landed.pts),
                gst_segment_to_running_time(&old, GST_FORMAT_TIME, oldEnd));
    }
    Samples got(after.samples.begin() + static_cast<ptrdiff_t>(skipped), after.samples.end());
    if (c.stop >= 0) {
      EXPECT_TRUE(after.eos);
      EXPECT_EQ(got.size(), static_cast<size_t>(c.stop - c.target));
    } else if (c.target + static_cast<int64_t>(want) > end) {
      EXPECT_TRUE(after.eos);
      EXPECT_EQ(got.size(), static_cast<size_t>(end - c.target));
    } else {
      EXPECT_GE(got.size(), want - skipped);
    }
    EXPECT_TRUE(got == slice(*song, c.target, got.size()));
    EXPECT_EQ(p.pendingError(), "");
  }
}

TEST_F(Seeking, ASeekPastTheEndEndsTheStreamAtOnce) {
  Pipeline p("filesrc location=\"" + path + "\" ! korvodec ! appsink name=sink sync=false");
  ASSERT_TRUE(p.setState(GST_STATE_PAUSED)) << p.pendingError();
  ASSERT_TRUE(seek(p.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 3600 * GST_SECOND));
  ASSERT_TRUE(p.setState(GST_STATE_PLAYING));
  Pulled pulled;
  pull(p.appsink(), 1, &pulled);
  EXPECT_TRUE(pulled.eos);
  EXPECT_TRUE(pulled.samples.empty());
  std::string error;
  EXPECT_TRUE(p.waitEnd(&error, 10)) << error;
}

TEST_F(Seeking, SeeksTheElementCannotTakeAreRefused) {
  Pipeline p("filesrc location=\"" + path + "\" ! korvodec name=dec ! fakesink");
  ASSERT_TRUE(p.setState(GST_STATE_PAUSED)) << p.pendingError();
  GstElement* dec = p.byName("dec");
  EXPECT_FALSE(gst_element_seek(dec, -1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET,
                                0, GST_SEEK_TYPE_SET, static_cast<gint64>(GST_SECOND)))
      << "backwards playback";
  EXPECT_FALSE(seek(dec, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, 100)) << "a seek in bytes";
  EXPECT_FALSE(seek(dec, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 2 * GST_SECOND, GST_SECOND))
      << "a start past the stop";
  // The song still plays to its end from where it was.
  ASSERT_TRUE(p.setState(GST_STATE_PLAYING));
  std::string error;
  EXPECT_TRUE(p.waitEnd(&error)) << error;
}

// The seeks of QuickSeeks, in bursts sent one right after the other: the
// start, the last samples, back and forth between the middle and the start,
// and then a fixed pseudo-random walk over the song, every fifth burst near
// its end and every fourth three seeks long.
std::vector<std::vector<int64_t>> seekBursts(int64_t end) {
  std::vector<std::vector<int64_t>> bursts = {{17000 % end}, {1234}, {0},         {end - 1},
                                              {end - 2048},  {5},    {end - 1, 3}};
  uint32_t state = 20u;
  auto next = [&state, end] {
    state = state * 1103515245u + 12345u;
    return static_cast<int64_t>(state >> 8) % end;
  };
  for (int i = 0; i < 40; ++i) {
    std::vector<int64_t> burst;
    for (int k = 0; k < (i % 4 == 3 ? 3 : 1); ++k)
      burst.push_back(i % 5 == 4 ? end - 1 - next() % 3000 : next());
    bursts.push_back(burst);
  }
  return bursts;
}

/*
** A seek bar's seeks: flushing seeks one right after the other, some in
** bursts with nothing pulled in between. After each burst the first buffer
** starts exactly on its last target, marked as a discontinuity; the samples
** from there are the render's, and near the end the stream ends after the
** last of them. On a module whose task is mostly blocked in a push (two
** buffers queued downstream) and on a gzipped log so short that the task
** has mostly rendered to its end and paused when the next seek comes.
**
** The seeks go to the pipeline, as an application sends them. The
** pipeline's seek holds its state lock, and so does the pipeline's return to
** PLAYING after the sink lost its state in the seek before. Sent to the
** element itself, a seek can make the sink lose its state again while that
** return is under way: the pipeline takes no notice, and the sink waits in
** PAUSED for good.
*/
TEST(QuickSeeks, EachOfManyLandsOnItsSample) {
  TempFolder folder;
  std::string module = folder.path("intro.kob");
  writeFile(module, kobBuild(introAndBody()));
  LogFiles logs;
  const struct {
    const char* what;
    std::string path;
    int repeat;
    const char* sinkOptions;
  } files[] = {{"module", module, 0, " max-buffers=2"}, {"gzipped log", logs.gzip, 2, ""}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    const Samples& song = rendered(f.path, {"--loops", std::to_string(f.repeat + 1)});
    const auto end = static_cast<int64_t>(song.size());
    Pipeline p("filesrc location=\"" + f.path + "\" ! korvodec repeat=" + std::to_string(f.repeat) +
               " ! appsink name=sink sync=false" + f.sinkOptions);
    ASSERT_TRUE(p.setState(GST_STATE_PLAYING)) << p.pendingError();
    for (const std::vector<int64_t>& burst : seekBursts(end)) {
      for (int64_t target : burst)
        ASSERT_TRUE(seek(p.get(), GST_FORMAT_TIME,
                         static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                         static_cast<int64_t>(sampleTime(target))));
      const int64_t target = burst.back();
      SCOPED_TRACE("seek to sample " + std::to_string(target));
      const bool toTheEnd = end - target <= 3000;
      const auto want = static_cast<size_t>(std::min<int64_t>(3000, end - target));
      Pulled pulled;
      pull(p.appsink(), want + (toTheEnd ? 1 : 0), &pulled);
      ASSERT_GE(pulled.samples.size(), want);
      EXPECT_EQ(pulled.buffers.front().offset, static_cast<guint64>(target));
      EXPECT_TRUE(pulled.buffers.front().discont);
      EXPECT_TRUE(
          Samples(pulled.samples.begin(), pulled.samples.begin() + static_cast<ptrdiff_t>(want)) ==
          slice(song, target, want));
      if (toTheEnd) {
        EXPECT_TRUE(pulled.eos);
        EXPECT_EQ(pulled.samples.size(), want);
      }
    }
    EXPECT_EQ(p.pendingError(), "");
  }
}

/*
** repeat n plays the looping part n more times: the output and the length
** are korvo-render's with n + 1 passes; -1 has no length and plays on past
** any number of passes.
*/
TEST_F(Seeking, RepeatPlaysTheLoopingPartAgain) {
  for (int repeat : {0, 1, 3, -1}) {
    SCOPED_TRACE("repeat " + std::to_string(repeat));
    int passes = repeat < 0 ? 3 : repeat + 1;
    const Samples& expected = rendered(path, {"--loops", std::to_string(passes)});
    Pipeline p("filesrc location=\"" + path + "\" ! korvodec name=dec repeat=" +
               std::to_string(repeat) + " ! appsink name=sink sync=false");
    ASSERT_TRUE(p.setState(GST_STATE_PAUSED)) << p.pendingError();
    gint64 samples = -1;
    bool known = gst_element_query_duration(p.byName("dec"), GST_FORMAT_DEFAULT, &samples);
    if (repeat < 0) {
      EXPECT_FALSE(known) << samples;
    } else {
      EXPECT_TRUE(known);
      EXPECT_EQ(samples, static_cast<gint64>(expected.size()));
    }
    ASSERT_TRUE(p.setState(GST_STATE_PLAYING));
    Pulled pulled;
    pull(p.appsink(), expected.size() + (repeat < 0 ? 10000 : 1), &pulled);
    EXPECT_EQ(pulled.eos, repeat >= 0);
    ASSERT_GE(pulled.samples.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pulled.samples.begin()));
    if (repeat >= 0) {
      EXPECT_EQ(pulled.samples.size(), expected.size());
    }
  }
}

TEST_F(Seeking, ChangingRepeatWhilePlayingChangesTheLength) {
  Pipeline p("filesrc location=\"" + path +
             "\" ! korvodec name=dec ! appsink name=sink sync=false max-buffers=2");
  ASSERT_TRUE(p.setState(GST_STATE_PLAYING)) << p.pendingError();
  Pulled pulled;
  pull(p.appsink(), 10000, &pulled);
  g_object_set(p.byName("dec"), "repeat", 2, nullptr);
  int got = 0;
  g_object_get(p.byName("dec"), "repeat", &got, nullptr);
  EXPECT_EQ(got, 2);
  const Samples& expected = rendered(path, {"--loops", "3"});
  gint64 samples = -1;
  EXPECT_TRUE(gst_element_query_duration(p.byName("dec"), GST_FORMAT_DEFAULT, &samples));
  EXPECT_EQ(samples, static_cast<gint64>(expected.size()));
  pull(p.appsink(), expected.size(), &pulled);
  EXPECT_TRUE(pulled.eos);
  EXPECT_TRUE(pulled.samples == expected);
}

}  // namespace
