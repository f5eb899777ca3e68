// korvo's status display: a few lines below the program's own output that
// show, about ten times a second, where the song is as it is heard now and
// how loud each channel sounds. Drawn only on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver.h"
#include "status_feed.h"

inline constexpr int statusRate = outputSampleRate;

// How the display may draw, from the environment.
struct StatusStyle {
  bool colour = true;   // SGR colours: off with NO_COLOR set or TERM=dumb
  bool unicode = true;  // block glyphs: only where the locale's character set is UTF-8
  bool cursor = true;   // cursor movement: off with TERM=dumb, where one line is redrawn after a
                        // carriage return
  bool rewraps = true;  // a resize wraps the lines anew (tmux and the desktop terminals); off
                        // for the terminals known to cut them instead: xterm itself, the Linux
                        // console, st
};
StatusStyle statusStyleFromEnvironment();

/*
** What the program tells the display beyond the song: which file of a list
** plays (shown as "file 2/5" when the list has more than one) and the
** channels the listener has muted (bit c: channel c + 1; a muted channel's
** meter shows a row of x marks in place of its level).
*/
struct StatusListing {
  int file = 0;  // from 1
  int files = 0;
  unsigned muted = 0;
  bool operator==(const StatusListing&) const = default;
};

// What one frame shows. Levels run from 0 (silent) to 1 (full scale).
struct StatusView {
  int64_t heardSamples = 0;  // of playback, heard so far
  int64_t songSamples = -1;  // one pass of the song from the start; -1 when unknown
  // A module's place: its order position (of orderCount), pattern, line and
  // speed. A register log has none: it shows the time, the pass and the
  // meters only.
  bool showsPlace = true;
  int orderCount = 0;
  StatusPosition position;
  StatusListing listing;
  float levels[statusMeters] = {};
};

/*
** The frame as one to three lines; none when the terminal is too narrow for
** anything. Without cursor movement it is one line, at most columns - 1
** cells wide: the last column stays free, so that no terminal wraps it.
** With cursor movement the lines leave the last two columns free: a window
** shrinking by a column or two at a time then never has the lines on the
** terminal wrapped anew under them before the next frame fits them again.
*/
std::vector<std::string> statusLines(const StatusView& view, int columns, const StatusStyle& style);
// The cells a line takes on a terminal: its code points outside escape sequences.
int statusCells(std::string_view text);
// The rows that lines of these cells take on a terminal `columns` wide: one
// each where the terminal cuts a line too long, as many as it wraps a line
// into where it wraps them anew.
int statusRows(const std::vector<int>& cells, int columns, const StatusStyle& style);
// Elapsed time as m:ss.
std::string statusTime(int64_t samples);

// A register log's pass at sample `heard`: 1 through its first time through
// (`onceThrough` samples), then one more for each time its loop, from
// `loopStart`, has come round again. A log without a loop (loopStart -1)
// stays at pass 1 however long it plays on.
uint16_t statusLogPass(int64_t heard, int64_t onceThrough, int64_t loopStart);

/*
** The meters show a peak on a logarithmic scale over 48 dB below a full-scale
** reference (a channel's loudest output for the channels, the 16-bit limit
** for the mix). A meter shows the loudest peak since the last frame, or the
** previous level fallen by 30 dB a second when that is higher.
*/
float statusLevel(uint16_t peak, int meter);
struct StatusMeters {
  float levels[statusMeters] = {};
  void update(const uint16_t peaks[statusMeters], double seconds);
};

/*
** What is heard now, from the count of blocks rendered. When block n (from 1)
** is complete, four buffers are queued ahead of the device: the sound leaving
** the ring then is sample (n - 4) * blockSamples of playback, and from then on
** the device takes samples at the output rate until the next block comes.
** The device's own latency, where the platform tells it, comes off too. The
** result never goes back.
*/
class HeardClock {
 public:
  using Clock = std::chrono::steady_clock;
  HeardClock(int blockSamples, int queuedBlocks, int64_t deviceLatency);
  // `published` blocks are complete, the last at `publishedAt`.
  int64_t heard(uint64_t published, Clock::time_point publishedAt, Clock::time_point now);

 private:
  int blockSamples_;
  int queuedBlocks_;
  int64_t deviceLatency_;
  uint64_t seenBlocks_ = 0;
  Clock::time_point seenAt_{};
  int64_t heard_ = 0;
};

/*
** The display on standard output. begin decides whether there is one: only
** when standard output is a terminal that tells its width. Then it finds the
** song's length (a module's from the length search, a log's from its
** header), readies the feed (before playback starts) and from the next
** update on draws below whatever the program printed. update is called from
** the key loop; it draws every 100 ms, and at once after a resize or a new
** listing. end erases the lines, so that the terminal holds the program's
** own lines only. The listing stays from one song to the next until it is
** set again.
*/
class StatusDisplay {
 public:
  using Clock = std::chrono::steady_clock;
  bool begin(const Song* song, StatusFeed* feed, int64_t deviceLatency);
  void update(Clock::time_point now);
  void end();
  bool active() const { return feed_ != nullptr; }
  // After a seek, while the playback is held: the time shown counts from
  // `songSample` for the blocks rendered from now on.
  void seekTo(int64_t songSample);
  // Erases the lines, prints `line` (and a line break) in their place and
  // draws them again below it at the next update.
  void printAbove(const std::string& line);
  void setListing(const StatusListing& listing);

 private:
  void draw();
  void readBlocks(int64_t heard, uint16_t peaks[statusMeters]);
  void write(const std::string& text);
  int displayRows() const;
  std::string upToTheTop() const;
  std::string erasure() const;
  void setFarewell(const std::string& text);
  void erase();

  StatusFeed* feed_ = nullptr;
  int orderCount_ = 0;
  bool log_ = false;
  int64_t onceThrough_ = 0;  // a log's samples once through, and where its loop starts
  int64_t loopStart_ = -1;
  StatusListing listing_;
  bool listingChanged_ = false;
  StatusStyle style_;
  int columns_ = 0;
  HeardClock clock_{2048, 4, 0};
  StatusView view_;
  StatusMeters meters_;
  uint64_t nextBlock_ = 0;  // the first block whose peaks are not yet shown
  Clock::time_point lastFrame_{};
  bool drawnOnce_ = false;
  std::vector<int> drawnCells_;  // cells of each line on the terminal now (cursor below the last)
  int gapRows_ = 0;              // blank rows of the display above its lines
  int plainWidth_ = 0;           // cells of the one plain line on the terminal now
  std::string farewell_;         // the erasure the console holds
  int64_t heardFrom_ = 0;        // added to the time heard: where a seek took the song
};
