// The status display on the terminal: which block is heard now, the meters
// over the blocks heard since the last frame, and the drawing and erasing of
// the lines in place below the program's own output.
#include "status_display.h"

#include <algorithm>
#include <cstdio>

#include "driver.h"
#include "engine.h"
#include "platform.h"
#include "waveout.h"

HeardClock::HeardClock(int samplesPerBlock, int queuedBlocks, int64_t deviceLatency)
    : blockSamples_(samplesPerBlock), queuedBlocks_(queuedBlocks), deviceLatency_(deviceLatency) {}

int64_t HeardClock::heard(uint64_t published, Clock::time_point publishedAt,
                          Clock::time_point now) {
  if (published != seenBlocks_) {
    seenBlocks_ = published;
    seenAt_ = std::min(publishedAt, now);
  }
  if (published == 0) return heard_;
  double since = std::chrono::duration<double>(now - seenAt_).count();
  auto moved = std::min<int64_t>(static_cast<int64_t>(since * statusRate), blockSamples_);
  int64_t leaving = (static_cast<int64_t>(published) - queuedBlocks_) * blockSamples_;
  heard_ = std::max(heard_, leaving + moved - deviceLatency_);
  return heard_;
}

uint16_t statusLogPass(int64_t heard, int64_t onceThrough, int64_t loopStart) {
  if (loopStart < 0 || onceThrough <= loopStart || heard < onceThrough) return 1;
  int64_t pass = 2 + (heard - onceThrough) / (onceThrough - loopStart);
  return static_cast<uint16_t>(std::min<int64_t>(pass, UINT16_MAX));
}

bool StatusDisplay::begin(const Song* song, StatusFeed* feed, int64_t deviceLatency) {
  if (!song || !feed) return false;
  const SongLength* length = songModuleLength(song);
  bool log = songFormat(song) == SongFormat::log;
  if (!length && !log) return false;
  columns_ = consoleOutputColumns();
  if (columns_ <= 0) return false;
  style_ = statusStyleFromEnvironment();
  view_ = StatusView{};
  log_ = log;
  if (log) {
    // A log's length is its header's, once through; its place is its time.
    onceThrough_ = songEndFor(song, 0);
    loopStart_ = songLoopStart(song);
    view_.songSamples = onceThrough_;
    view_.showsPlace = false;
    orderCount_ = 0;
    statusFeedReset(*feed, SongLength{});
  } else {
    // The engine's length search (an hour at most) counts from the first
    // line's tick, which comes one tick interval after the start of playback.
    view_.songSamples = length->found ? length->samples + length->samplesPerTick : -1;
    orderCount_ = songHeader(song)->orderCount;
    statusFeedReset(*feed, *length);
  }
  clock_ = HeardClock(blockSamples, waveBufferCount, deviceLatency);
  meters_ = StatusMeters{};
  nextBlock_ = 0;
  drawnOnce_ = false;
  drawnCells_.clear();
  gapRows_ = 0;
  plainWidth_ = 0;
  farewell_.clear();
  feed_ = feed;
  consoleWatchOutputSize(true);
  return true;
}

void StatusDisplay::setListing(const StatusListing& listing) {
  if (listing == listing_) return;
  listing_ = listing;
  listingChanged_ = true;
}

void StatusDisplay::update(Clock::time_point now) {
  if (!feed_) return;
  uint64_t published = statusFeedPublished(*feed_);
  Clock::time_point publishedAt{std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(statusFeedPublishedAt(*feed_)))};
  int64_t heard = clock_.heard(published, publishedAt, now);
  // Nothing is drawn before the first block of the song exists.
  if (published == 0) return;
  // A stop's farewell has erased the lines: the next frame starts afresh
  // where the cursor is.
  if (consoleOutputFarewellSaid()) {
    drawnCells_.clear();
    gapRows_ = 0;
    plainWidth_ = 0;
  }
  bool resized = consoleOutputResized();
  if (resized) {
    int columns = consoleOutputColumns();
    if (columns > 0) columns_ = columns;
    // The lines on the terminal have been wrapped (or cut) for the new width.
    if (style_.cursor && displayRows() > 0) setFarewell(erasure());
  }
  // Frames come about every 100 ms; the key loop wakes at that pace, so a
  // wake a little early still draws. A resize or a new listing (a key that
  // mutes a channel, say) is shown at once.
  bool prompt = resized || listingChanged_;
  if (drawnOnce_ && !prompt && now - lastFrame_ < std::chrono::milliseconds(90)) return;
  listingChanged_ = false;
  double seconds = drawnOnce_ ? std::chrono::duration<double>(now - lastFrame_).count() : 0.0;
  lastFrame_ = now;
  drawnOnce_ = true;
  // After a seek the time is the song's: where the seek took it and on.
  view_.heardSamples = std::max<int64_t>(0, heardFrom_ + heard);
  view_.orderCount = orderCount_;
  view_.listing = listing_;
  uint16_t peaks[statusMeters] = {};
  readBlocks(heard, peaks);
  if (log_) view_.position.pass = statusLogPass(view_.heardSamples, onceThrough_, loopStart_);
  meters_.update(peaks, seconds);
  std::copy(std::begin(meters_.levels), std::end(meters_.levels), view_.levels);
  if (consoleOutputInForeground()) draw();
}

/*
** The position is the one of the sample heard now; the peaks are the
** loudest of the blocks heard, in whole or in part, since the last frame.
** Blocks the ring no longer holds (the main thread was held up) are left out.
*/
void StatusDisplay::readBlocks(int64_t heard, uint16_t peaks[statusMeters]) {
  uint64_t published = statusFeedPublished(*feed_);
  auto block = static_cast<uint64_t>(heard / blockSamples);
  if (block >= published) return;  // nothing of the song heard yet
  int64_t offset = heard % blockSamples;
  StatusBlockReport report;
  if (statusFeedRead(*feed_, block, &report))
    view_.position = offset < report.changeAt ? report.start : report.end;
  if (published > StatusFeed::slots && nextBlock_ < published - StatusFeed::slots)
    nextBlock_ = published - StatusFeed::slots;
  for (uint64_t b = nextBlock_; b <= block; ++b) {
    if (!statusFeedRead(*feed_, b, &report)) continue;
    for (int m = 0; m < statusMeters; ++m) peaks[m] = std::max(peaks[m], report.peaks[m]);
  }
  // The block heard now may still be heard at the next frame.
  nextBlock_ = block;
}

void StatusDisplay::write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

/*
** With cursor movement the cursor rests at the start of the row below the
** display between frames, as after any program's output. A frame goes up
** over the display's rows, rewrites each line, clears what is left of the
** screen below and ends on the row below again.
**
** The rows are counted anew at each frame, at the width of now: a terminal
** that wraps lines anew on a resize (tmux, the desktop terminals) may have
** wrapped the last frame's lines into more rows. Such a terminal keeps the
** bottom of its screen in place and pushes rows off the top into its
** history, and those never come back; a display that drew itself higher
** after a shrink (its lines now shorter) would creep up with every step of
** a shrinking window until it went off the top, leaving copies behind in
** the history. So where lines are wrapped anew a frame never ends higher
** than the one before: when it needs fewer rows than the display had, the
** rows above it are left blank (`gapRows_`), and the display's bottom stays
** on its row. The rows of a frame that fits are one a line: each line keeps
** the last column free.
**
** Without cursor movement the one line is rewritten after a carriage return
** and padded over what the previous frame left. Either way the console
** holds the erasure for the signals that stop or end the program without a
** key.
*/
void StatusDisplay::draw() {
  std::vector<std::string> lines = statusLines(view_, columns_, style_);
  std::string out = "\r";
  if (!style_.cursor) {
    std::string line = lines.empty() ? std::string() : lines[0];
    int cells = statusCells(line);
    out += line + std::string(static_cast<size_t>(std::max(0, plainWidth_ - cells)), ' ') + "\r";
    setFarewell(std::string("\r").append(static_cast<size_t>(cells), ' ').append("\r"));
    plainWidth_ = cells;
  } else {
    out = upToTheTop();
    int rows = static_cast<int>(lines.size());
    int gap = style_.rewraps ? std::max(0, displayRows() - rows) : 0;
    for (int i = 0; i < gap; ++i) out += "\x1b[2K\r\n";
    drawnCells_.clear();
    for (const std::string& line : lines) {
      out += "\x1b[2K" + line + "\r\n";
      drawnCells_.push_back(statusCells(line));
    }
    out += "\x1b[J";
    gapRows_ = gap;
    setFarewell(erasure());
  }
  write(out);
}

// The console's copy changes only when the text does (a stop's farewell
// said makes it new again).
void StatusDisplay::setFarewell(const std::string& text) {
  if (text == farewell_ && !consoleOutputFarewellSaid()) return;
  farewell_ = text;
  consoleSetOutputFarewell(text.c_str());
}

// The rows the display takes on the terminal now: its lines as the terminal
// holds them at the width of now, and the blank rows above them.
int StatusDisplay::displayRows() const {
  return gapRows_ + statusRows(drawnCells_, columns_, style_);
}

/*
** The display's rows blanked whole, from the row below it: each erased as a
** line (a row erased from a column on keeps its width in tmux, which wraps
** it anew as if it still held text), and the cursor back at the top.
*/
std::string StatusDisplay::erasure() const {
  int rows = displayRows();
  std::string out = upToTheTop();
  for (int i = 0; i < rows; ++i) out += "\x1b[2K\n";
  return out + upToTheTop() + "\x1b[J";
}

// From the row below the display to the start of its top row.
std::string StatusDisplay::upToTheTop() const {
  int rows = displayRows();
  std::string out = "\r";
  if (rows > 0) out.append("\x1b[").append(std::to_string(rows)).append("A");
  return out;
}

void StatusDisplay::erase() {
  consoleSetOutputFarewell(nullptr);
  farewell_.clear();
  if (consoleOutputInForeground()) {
    if (!style_.cursor && plainWidth_ > 0)
      write(std::string("\r").append(static_cast<size_t>(plainWidth_), ' ').append("\r"));
    else if (style_.cursor && displayRows() > 0)
      write(erasure());
  }
  drawnCells_.clear();
  gapRows_ = 0;
  plainWidth_ = 0;
}

void StatusDisplay::end() {
  if (!feed_) return;
  erase();
  consoleWatchOutputSize(false);
  feed_ = nullptr;
  heardFrom_ = 0;
}

void StatusDisplay::seekTo(int64_t songSample) {
  if (feed_)
    heardFrom_ = songSample - static_cast<int64_t>(statusFeedPublished(*feed_)) * blockSamples;
}

void StatusDisplay::printAbove(const std::string& line) {
  if (feed_) erase();
  std::printf("%s\n", line.c_str());
  drawnOnce_ = false;  // the next update draws at once
}
