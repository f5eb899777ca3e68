/*
** korvo.h: play KOB modules (FM tracker music for nine two-operator FM
** channels) and YM3812 register logs (VGM, VGZ) through korvo's exact
** software model of the chip, from any C or C++ program.
**
** 1. What a song is. korvo_open_memory or korvo_open_file checks a module
**    (or a log) and gives a korvo_song: the file's bytes (copied), the
**    player, its own chip and the render clock. korvo_render then fills a
**    buffer with signed 16-bit mono samples at KORVO_SAMPLE_RATE, exactly
**    the samples korvo-render writes for the same file (for a module: the
**    leading tick of silence included).
**
** 2. How long it plays. A song plays once through by default: its intro and
**    its looping part once, then korvo_render returns fewer samples than
**    asked and after that 0. korvo_set_repeat(song, n) plays the looping part
**    n more times; -1 plays it forever. korvo_duration tells the length for
**    the repeat count in force. A VGM log's length once through is its
**    header's total samples, its looping part runs from the header's loop
**    offset to the end of its commands (the header's loop length in
**    samples), and after its commands the chip plays on without writes up
**    to the song's end.
**
** 3. Seeking. korvo_seek goes to any sample position; the samples that
**    follow are exactly those of an uninterrupted render that reached that
**    position from the start.
**
** 4. Errors. Every call that can fail returns a korvo_status (KORVO_OK is
**    0, failures are negative) and never crashes or aborts on bad input: a
**    null song, a null buffer, a malformed file. The open calls also write
**    one line saying what is wrong and where into the caller's error buffer
**    (NUL-terminated, cut to fit; it may be null).
**
** 5. Threads. A korvo_song is used by one thread at a time: calls on one
**    song must not overlap, korvo_close included. A song may pass from one
**    thread to another (opened on one, rendered on the next) when the
**    hand-over orders the calls, as a mutex or a thread's join does.
**    Different songs share nothing that can change: any number of them
**    may be opened, rendered, sought and closed on different threads at
**    once, and rendering one never waits for another. korvo_version,
**    korvo_status_text, korvo_probe and korvo_register_group_name may be
**    called from any thread at any time. A long korvo_seek may run part of
**    its work on worker threads of its own, which it starts and joins
**    before it returns: they touch nothing the caller can see meanwhile,
**    and no other call ever starts a thread.
**
** 6. Looking inside. korvo_probe names a file by its first bytes, for a
**    type finder. korvo_get_warning gives what a file asks for that plays
**    differently. korvo_get_instrument decodes a module's instruments, and
**    the module's order list, patterns and a log's header and commands
**    are there for a report of the file (korvo-info's). korvo_set_write_hook
**    passes every register write the song makes to its chip, with the
**    sample it is heard from (for a register log). The hook runs inside
**    korvo_render, on the thread that renders. For a display beside the
**    sound, korvo_render_metered (korvo_render_stereo_metered in stereo)
**    also gives each channel's peak, korvo_get_place the module's line
**    heard now, and korvo_get_line_event the events of any pattern line.
**
** 7. Versions and growing structs. The structs the library fills
**    (korvo_info, korvo_instrument, korvo_pattern, korvo_log_info,
**    korvo_place, korvo_event) only ever grow at their end. Each call
**    that fills one is a macro that passes the size of the struct the
**    caller was compiled with, and the
**    library writes that many bytes and no more (zero past the fields it
**    knows): a program built against an older header runs against a newer
**    library. The shared library's name is libkorvo.so.N, N being
**    KORVO_VERSION_MAJOR: within one N a new version only adds (calls,
**    enum values, fields at the end of these structs); whatever would
**    break a program built against an earlier version of the same N (a
**    call removed or changed, a field moved or changed in meaning) comes
**    with a new N. The promise holds from version 0.3.0 on.
**
** 8. Channels on their own. The channel mask mutes and solos channels in
**    every output (korvo_set_channel_mask); korvo_render_stems gives the
**    nine channels apart in one pass; korvo_render_stereo pans them into
**    left and right (korvo_set_pan, korvo_set_stereo_width). These are
**    the listener's settings: they may change between any two render
**    calls, and a seek keeps them. With every channel heard, korvo_render
**    gives exactly the samples it gives without them.
**
** A short example, rendering a module once through to a raw file:
**
**     char error[256];
**     korvo_song *song;
**     if (korvo_open_file("song.kob", &song, error, sizeof error) != KORVO_OK) {
**         fprintf(stderr, "%s\n", error);
**         return 1;
**     }
**     int16_t samples[4096];
**     size_t n;
**     while ((n = korvo_render(song, samples, 4096)) > 0)
**         fwrite(samples, sizeof samples[0], n, out);
**     korvo_close(song);
*/
#ifndef KORVO_H
#define KORVO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && defined(KORVO_SHARED_BUILD)
#define KORVO_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(KORVO_STATIC)
#define KORVO_API __declspec(dllimport)
#elif defined(__GNUC__)
#define KORVO_API __attribute__((visibility("default")))
#else
#define KORVO_API
#endif

/* The library's version: compile-time macros, and korvo_version for the
** library actually loaded. KORVO_VERSION_STRING ("0.3.0") and
** KORVO_VERSION_NUMBER (major * 10000 + minor * 100 + patch) are made from
** the three numbers. */
#define KORVO_VERSION_MAJOR 0
#define KORVO_VERSION_MINOR 3
#define KORVO_VERSION_PATCH 0
#define KORVO_STRINGIFY_(x) #x
#define KORVO_STRINGIFY(x) KORVO_STRINGIFY_(x)
#define KORVO_VERSION_STRING           \
  KORVO_STRINGIFY(KORVO_VERSION_MAJOR) \
  "." KORVO_STRINGIFY(KORVO_VERSION_MINOR) "." KORVO_STRINGIFY(KORVO_VERSION_PATCH)
#define KORVO_VERSION_NUMBER \
  (KORVO_VERSION_MAJOR * 10000 + KORVO_VERSION_MINOR * 100 + KORVO_VERSION_PATCH)

/* The output: one channel of signed 16-bit samples, 44100 a second. */
#define KORVO_SAMPLE_RATE 44100

typedef struct korvo_song korvo_song;

typedef enum korvo_status {
  KORVO_OK = 0,
  KORVO_ERROR_ARGUMENT = -1,  /* a null pointer or a value out of range */
  KORVO_ERROR_FORMAT = -2,    /* neither a KOB module nor a VGM log */
  KORVO_ERROR_INVALID = -3,   /* the file's own layout is broken */
  KORVO_ERROR_FILE = -4,      /* the file cannot be read */
  KORVO_ERROR_TOO_LARGE = -5, /* the file is larger than KORVO_MAX_FILE_BYTES */
  KORVO_ERROR_MEMORY = -6     /* memory ran out */
} korvo_status;

/* What a song was made of (KOB or VGM), and what korvo_probe names a file:
** also UNKNOWN, and VGZ for a gzip-compressed log (whose song is VGM). */
typedef enum korvo_format {
  KORVO_FORMAT_UNKNOWN = 0,
  KORVO_FORMAT_KOB = 1,
  KORVO_FORMAT_VGM = 2,
  KORVO_FORMAT_VGZ = 3
} korvo_format;

/* Files (and memory images) larger than this are refused: 16 MiB. */
#define KORVO_MAX_FILE_BYTES (16u << 20)

/* The version of the library actually loaded, as "major.minor.patch":
** the KORVO_VERSION_STRING it was built with, which a program may compare
** with the macros it was compiled against. A static string; never null. */
KORVO_API const char* korvo_version(void);
/* A short English text for a korvo_status ("invalid file", ...), or
** "unknown status" for any other value. A static string; never null. */
KORVO_API const char* korvo_status_text(int status);

/*
** Opening a song. korvo_open_memory takes `size` bytes at `data`, which
** are copied: the caller may change or free them as soon as it returns
** (`data` may be null only when `size` is 0). korvo_open_file reads the
** whole file at `path`. Either checks the bytes and prepares the song:
** its chip, its start and its length, which is found by running the
** sequencer through the song without rendering a sample.
**
** On success *song is a new song at position 0 with repeat count 0, the
** result is KORVO_OK and `error` holds "". Otherwise *song is null and the
** result says why:
**   KORVO_ERROR_ARGUMENT   `song` or `path` is null, or `data` is null
**                          with a `size` above 0;
**   KORVO_ERROR_FORMAT     the bytes are neither a KOB module nor a log;
**   KORVO_ERROR_INVALID    a module whose layout is broken (a list that
**                          runs past the end, no orders, a jump out of the
**                          order list, ...);
**   KORVO_ERROR_FILE       the file cannot be opened or read;
**   KORVO_ERROR_TOO_LARGE  more than KORVO_MAX_FILE_BYTES;
**   KORVO_ERROR_MEMORY     memory ran out.
** Then `error`, when it is not null, holds one line (no line break) that
** says what is wrong and where, as korvo shows it: for a file, its name
** and the reason ("cannot read \"a.kob\": No such file or directory").
** At most `error_size` bytes are written, the last always a NUL: a longer
** line is cut. Nothing is written when `error` is null or `error_size` 0.
*/
KORVO_API int korvo_open_memory(const void* data, size_t size, korvo_song** song, char* error,
                                size_t error_size);
KORVO_API int korvo_open_file(const char* path, korvo_song** song, char* error, size_t error_size);
/* Frees the song and everything it holds, its texts included; a null song
** is ignored. The song must not be used afterwards. */
KORVO_API void korvo_close(korvo_song* song);

/*
** Renders up to `count` samples from the song's position into `buffer`
** (signed 16-bit, native byte order, KORVO_SAMPLE_RATE a second, one
** channel: the mix of the channels heard, all nine unless
** korvo_set_channel_mask says otherwise) and returns how many were written: `count`, or fewer only when
** the song's end (korvo_duration) comes first, and 0 from then on. The
** position moves on by the result. The samples do not depend on how the
** output is cut into calls: any sequence of counts gives the same stream.
** A null song or buffer, or a count of 0, renders nothing and returns 0.
** The only memory rendering takes is a snapshot of the song every 2^17
** samples, for korvo_seek.
*/
KORVO_API size_t korvo_render(korvo_song* song, int16_t* buffer, size_t count);

/*
** The repeat count: 0 plays the song once through, its intro and its
** looping part once (the default); n plays the looping part n more times;
** -1 plays it forever. A song without a looping part (korvo_loop_start
** -1) has the same length whatever the count. The count may be changed at
** any time, also in the middle of a song; a song already past its new end
** renders nothing more. For a module the count moves only the end; a log
** whose header's total runs past its commands' waits begins its next pass
** where the commands end, so its samples from there on follow the count
** too. korvo_set_repeat returns
** KORVO_OK, or KORVO_ERROR_ARGUMENT (nothing changed) for a null song or a
** count below -1. korvo_get_repeat gives the count, 0 for a null song.
*/
KORVO_API int korvo_set_repeat(korvo_song* song, int repeat);
KORVO_API int korvo_get_repeat(const korvo_song* song);

/* Whether the song stops at its end (0, the default) or plays on past it
** (any other value): a module's sequencer keeps ticking, a log's chip keeps
** sounding without writes, and korvo_render and korvo_seek go as far as
** they are asked. korvo_duration still tells the song's own end. It may be
** changed at any time. KORVO_ERROR_ARGUMENT for a null song. */
KORVO_API int korvo_set_play_on(korvo_song* song, int play_on);

/* Lengths and positions, in samples from the start of the output. The
** duration is that of the repeat count in force, -1 when it is infinite.
** The loop start is where the looping part begins, -1 when the song has
** none (it ends without coming back: then it plays once whatever the
** repeat count). The position is the next sample korvo_render writes.
** A null song gives -1 for each. */
KORVO_API int64_t korvo_duration(const korvo_song* song);
KORVO_API int64_t korvo_loop_start(const korvo_song* song);
KORVO_API int64_t korvo_position(const korvo_song* song);

/*
** Moves the song to sample `position` (from the start of the output); a
** position past the end is taken as the end. The samples rendered after a
** seek are exactly those an uninterrupted render from the start gives
** there, whatever was rendered or sought before. Returns KORVO_OK, or
** KORVO_ERROR_ARGUMENT (nothing changed) for a null song or a negative
** position.
**
** What a seek costs: while rendering (or seeking ahead) the song keeps a
** snapshot of itself every 2^17 samples (about three seconds; at most 512
** of them, about 3.5 MB, before every other one is dropped and the spacing
** doubles). A seek back, or ahead within the part already reached,
** restores the snapshot at or before the target and renders the rest
** silently: at most one spacing, a few milliseconds. A seek past the
** farthest point reached so far moves the song on over every sample on the
** way there without making them, faster than rendering does;
** when that is longer than about 1.5 seconds, the channels' work is
** shared out among up to ten threads, as many as the process may run on
** (the environment variable KORVO_SEEK_THREADS=N asks for N; 1 keeps it
** on the calling thread). The result is the same on any number of them.
*/
KORVO_API int korvo_seek(korvo_song* song, int64_t position);

/*
** Channels. A song has KORVO_CHANNELS channels, numbered 0 to 8 in these
** calls (a player shows them as 1 to 9). A channel's sound is everything
** the chip adds to the output for that channel: its carrier, and in the
** additive connection its modulator too. In a log that plays the rhythm
** section, channel 6 carries the bass drum, 7 the hi-hat and the snare, 8
** the tom-tom and the top cymbal.
**
** The channel mask says which channels every output hears: bit c for
** channel c; KORVO_ALL_CHANNELS, all nine, is the default. A channel left
** out still plays inside the chip (its envelopes, phases and modulation go
** on), so that heard again it sounds exactly as if it had never been left
** out. The mono output is the heard channels' sum, clipped to 16 bits as
** the chip clips its own; with all nine heard it is the chip's output, bit
** for bit. korvo_set_channel_mask returns KORVO_OK, or
** KORVO_ERROR_ARGUMENT (nothing changed) for a null song or a mask with
** bits above bit 8. korvo_get_channel_mask gives the mask (0 ..
** KORVO_ALL_CHANNELS), or KORVO_ERROR_ARGUMENT for a null song.
**
** The channel settings (the mask, the pans and the width below) belong to
** the song like its repeat count: they may be changed between any two
** calls on it (a player's audio thread and its keys must order those calls
** themselves, as section 5 says), and korvo_seek keeps them.
*/
#define KORVO_CHANNELS 9
#define KORVO_ALL_CHANNELS 0x1FFu
KORVO_API int korvo_set_channel_mask(korvo_song* song, unsigned mask);
KORVO_API int korvo_get_channel_mask(const korvo_song* song);

/*
** Stems: renders up to `count` samples as every channel's sound apart, in
** one pass of the chip: stems[9 * n + c] is channel c's part of sample n,
** unclipped (a channel's part lies within -16336 .. 16336), 0 for a
** channel the mask leaves out. The nine parts of a sample add up to the
** mono sample before it is clipped. `stems` has room for 9 * count values.
** Otherwise as korvo_render: the same end, the same position moved on, 0
** for a null song or buffer.
*/
KORVO_API size_t korvo_render_stems(korvo_song* song, int32_t* stems, size_t count);

/*
** Stereo. Each channel has a pan, KORVO_PAN_LEFT (-100, hard left) through
** 0 (centre) to KORVO_PAN_RIGHT (100, hard right), and the song a stereo
** width, 0 to KORVO_WIDTH_FULL (100), which scales every pan. The pan law
** is a balance: a channel is heard at its full mono level on its own side
** (both sides when centred), and on the far side at a level falling
** linearly to silence at the hard position. In numbers, for
** p = round(pan * width * 256 / 10000) (to the nearest; it never falls on
** a half):
**
**   left  = clip16(floor((sum of part * (256 - max(p, 0)) + 128) / 256))
**   right = clip16(floor((sum of part * (256 + min(p, 0)) + 128) / 256))
**
** summed over the channels heard: one rounding for each side, half up.
** So at width 0, or with every pan at 0, both sides are the mono output,
** bit for bit, and a hard-left channel is heard on the left alone.
**
** A song opens at full width with a default spread: the melodic channels
** alternate 40 to the left and 40 to the right (channel 0 left), channel 8
** in the centre; in a log that plays the rhythm section the drums stay
** near the centre (channel 6 in it, 7 at 15 left, 8 at 15 right).
**
** korvo_set_pan and korvo_set_stereo_width return KORVO_OK, or
** KORVO_ERROR_ARGUMENT (nothing changed) for a null song, a channel
** outside 0..8, a pan outside -100..100 or a width outside 0..100.
** korvo_get_pan writes channel's pan to *pan (KORVO_ERROR_ARGUMENT for a
** null song or pan, or a bad channel); korvo_get_stereo_width gives the
** width, or KORVO_ERROR_ARGUMENT for a null song.
**
** korvo_render_stereo renders up to `count` frames into `frames`, left and
** right interleaved (frames[2n] left, frames[2n + 1] right; room for 2 *
** count values), signed 16-bit at KORVO_SAMPLE_RATE, and returns the frames
** written; otherwise as korvo_render.
*/
#define KORVO_PAN_LEFT (-100)
#define KORVO_PAN_RIGHT 100
#define KORVO_WIDTH_FULL 100
KORVO_API int korvo_set_pan(korvo_song* song, int channel, int pan);
KORVO_API int korvo_get_pan(const korvo_song* song, int channel, int* pan);
KORVO_API int korvo_set_stereo_width(korvo_song* song, int width);
KORVO_API int korvo_get_stereo_width(const korvo_song* song);
KORVO_API size_t korvo_render_stereo(korvo_song* song, int16_t* frames, size_t count);

/* What a song holds. The texts belong to the song and stay valid until it
** is closed; they are UTF-8 with control characters shown as '?', so that
** they are safe to print on a terminal, and "" where the file has none.
** A log's texts come from its GD3 tag: the English ones, or the original
** ones where the English are empty. Counts a format does not have are 0. */
typedef struct korvo_info {
  int format;           /* a korvo_format */
  const char* title;    /* a module's description; a log's track title */
  const char* author;   /* a log's author */
  const char* game;     /* a log's game */
  const char* system;   /* a log's system */
  const char* date;     /* a log's release date */
  const char* notes;    /* a log's notes */
  int chip_clock;       /* the chip's clock in Hz */
  int tick_rate;        /* a module's ticks a second (50 or 18) */
  int samples_per_tick; /* a module's samples between two ticks */
  int speed;            /* a module's first speed, ticks a line */
  int instrument_count; /* instruments the module defines */
  int order_count;      /* entries of the order list */
  int pattern_count;    /* different patterns the order list names */
  int64_t song_samples; /* one pass, leading silence included */
  int loop_order;       /* a module's loop point: its order position, */
  int loop_line;        /* and its line; both -1 when it has none */
} korvo_info;

/* Fills *info; KORVO_ERROR_ARGUMENT for a null song or info. (The call
** behind the macro takes the struct's size: see 7 above.) */
KORVO_API int korvo_get_info_sized(const korvo_song* song, korvo_info* info, size_t info_size);
#define korvo_get_info(song, info) korvo_get_info_sized((song), (info), sizeof(korvo_info))

/*
** What a file is by its first bytes, for a type finder or a tool choosing
** how to show a file: KORVO_FORMAT_KOB for the module magic, _VGM for the
** log magic, _VGZ for a gzip stream whose first inflated bytes are the log
** magic (the first few kilobytes of the file are enough), else
** _UNKNOWN (also for null data). Nothing beyond the first bytes is
** checked: korvo_open_memory may still refuse a file the probe names. Safe
** to call from any thread.
*/
KORVO_API int korvo_probe(const void* data, size_t size);

/* What the file asks for that plays differently (an event the player
** steps over, a second chip's writes, a loop that cannot play, ...): one
** line each, as korvo-info shows them, safe to print like the texts of
** korvo_info. korvo_get_warning gives warning `index` (0 .. count - 1),
** null outside (or for a null song). */
KORVO_API size_t korvo_warning_count(const korvo_song* song);
KORVO_API const char* korvo_get_warning(const korvo_song* song, size_t index);

/* The file's own texts, exactly as it holds them (not made safe for a
** terminal): a module's description, and a log's GD3 strings (decoded to
** UTF-8) in their tag's order. */
typedef enum korvo_text {
  KORVO_TEXT_DESCRIPTION = 0,
  KORVO_TEXT_TITLE = 1,
  KORVO_TEXT_TITLE_ORIGINAL = 2,
  KORVO_TEXT_GAME = 3,
  KORVO_TEXT_GAME_ORIGINAL = 4,
  KORVO_TEXT_SYSTEM = 5,
  KORVO_TEXT_SYSTEM_ORIGINAL = 6,
  KORVO_TEXT_AUTHOR = 7,
  KORVO_TEXT_AUTHOR_ORIGINAL = 8,
  KORVO_TEXT_DATE = 9,
  KORVO_TEXT_RIPPER = 10,
  KORVO_TEXT_NOTES = 11
} korvo_text;
/* Text `which` (a korvo_text), NUL-terminated, its length in bytes in
** *length when that is not null; the text belongs to the song. Null (and
** a length of 0) where the file has none: a module without a description,
** a log without a tag, the other format's texts, an unknown `which`. */
KORVO_API const char* korvo_get_file_text(const korvo_song* song, int which, size_t* length);

/* A module's length is found by playing it silently until it comes back to
** a line (an order position and a line number) it has played. One that
** does not within an hour of output has no loop start; its duration is
** then this hour, whatever the repeat count. */
#define KORVO_LENGTH_LIMIT_SAMPLES ((int64_t)3600 * KORVO_SAMPLE_RATE)

/* One operator of an instrument: the fields its registers take. */
typedef struct korvo_operator {
  int multiple_field; /* the frequency multiple's field, 0..15 */
  int multiple_x2;    /* the multiple it selects, times two: 1 (a half), 2, 4 .. 30 */
  int tremolo;        /* 1 when on, else 0; likewise the next three */
  int vibrato;
  int sustained; /* the envelope holds at the sustain level */
  int key_scale_rate;
  int key_scale_level; /* 0..3 */
  int level;           /* total level: 0 (loudest) .. 63, in steps of 0.75 dB */
  int attack;          /* the envelope's rates and sustain level, 0..15 each */
  int decay;
  int sustain;
  int release;
  int waveform; /* 0 sine, 1 half sine, 2 rectified sine, 3 quarter sine */
} korvo_operator;

/* An instrument as the player loads it onto a channel. */
typedef struct korvo_instrument {
  int defined;      /* 1 when the module defines it; else 0, and so is the rest */
  uint8_t data[11]; /* its eleven data bytes as the module stores them */
  korvo_operator modulator;
  korvo_operator carrier;
  int feedback;    /* the modulator's feedback, 0..7 */
  int additive;    /* 1: both operators are heard; 0: the modulator drives the carrier */
  int number;      /* the instrument's number, 1..31 (0 when not defined) */
  uint32_t offset; /* where the file holds its record (the number byte) */
} korvo_instrument;

/* Fills *instrument with instrument `number` (1..31) of the song: of two
** records with one number, the later, as the player takes it. A number the
** module does not define (and any number, for a log) gives defined = 0.
** KORVO_ERROR_ARGUMENT for a null song or instrument, or a number outside
** 1..31. */
KORVO_API int korvo_get_instrument_sized(const korvo_song* song, int number,
                                         korvo_instrument* instrument, size_t instrument_size);
#define korvo_get_instrument(song, number, instrument) \
  korvo_get_instrument_sized((song), (number), (instrument), sizeof(korvo_instrument))
/* The same for the module's defined instruments, in the order the file
** first defines their numbers: `index` 0 .. korvo_info's instrument_count
** - 1. Outside that, or for a log: KORVO_ERROR_ARGUMENT. */
KORVO_API int korvo_get_defined_instrument_sized(const korvo_song* song, int index,
                                                 korvo_instrument* instrument,
                                                 size_t instrument_size);
#define korvo_get_defined_instrument(song, index, instrument) \
  korvo_get_defined_instrument_sized((song), (index), (instrument), sizeof(korvo_instrument))

/* A module's order list: entry `position` (0 .. korvo_info's order_count
** - 1) as the file stores it, 0..255 (bit 7 set: a jump to position
** entry & 0x7F); -1 outside the list, for a log or a null song. */
KORVO_API int korvo_get_order(const korvo_song* song, int position);

/* A pattern of a module as playback reads it. */
typedef struct korvo_pattern {
  int named;         /* 1 when the order list names it; else 0, and so is the rest */
  int present;       /* its data lies inside the file; else it plays as 64 empty lines */
  uint32_t offset;   /* where its data starts (as its offset table entry says) */
  int line_count;    /* the stored lines playback reads, at most 64 */
  uint8_t lines[64]; /* their line numbers, rising */
  int event_count;   /* the events of those lines */
} korvo_pattern;
/* Fills *pattern with pattern `number` (0..127); KORVO_ERROR_ARGUMENT for
** a null song or pattern, a number outside 0..127, or a log. */
KORVO_API int korvo_get_pattern_sized(const korvo_song* song, int number, korvo_pattern* pattern,
                                      size_t pattern_size);
#define korvo_get_pattern(song, number, pattern) \
  korvo_get_pattern_sized((song), (number), (pattern), sizeof(korvo_pattern))

/* What a VGM log's header says and what one pass over its commands finds. */
typedef struct korvo_log_info {
  int compressed;             /* the file is gzip-compressed */
  unsigned version;           /* the header's version, BCD: 0x151 is 1.51 */
  int clock_in_header;        /* the header gives the chip's clock (else the default plays) */
  int second_chip_flag;       /* the header's second-chip flag */
  int64_t total_samples;      /* the header's length once through */
  int has_loop;               /* the header names a loop point */
  int64_t loop_samples;       /* the header's loop length */
  int has_tags;               /* the file has a GD3 tag */
  int64_t writes;             /* register writes to the chip */
  int64_t second_chip_writes; /* writes to a second chip, which are not played */
  int64_t wait_samples;       /* the waits of one pass */
  int64_t data_blocks;        /* data blocks stepped over */
  unsigned register_groups;   /* bit n: the writes touch register group n */
  int rhythm_used;            /* the rhythm section is switched on */
  int wave_select_used;       /* waveform select is switched on */
} korvo_log_info;
/* Fills *info; KORVO_ERROR_ARGUMENT for a null song or info, or a module. */
KORVO_API int korvo_get_log_info_sized(const korvo_song* song, korvo_log_info* info,
                                       size_t info_size);
#define korvo_get_log_info(song, info) \
  korvo_get_log_info_sized((song), (info), sizeof(korvo_log_info))
/* How often a log holds command byte `command` of another chip (writes of
** the second chip, waits, the end and data blocks are not counted here);
** 0 for any other value, a module or a null song. */
KORVO_API int64_t korvo_get_log_command_count(const korvo_song* song, int command);
/* The register groups of korvo_log_info's register_groups, by bit number
** 0 .. KORVO_REGISTER_GROUPS - 1: a short English name ("timers", ...),
** null outside. A static string; safe to call from any thread. */
#define KORVO_REGISTER_GROUPS 13
KORVO_API const char* korvo_register_group_name(int group);

/* Receives a register write: the chip's register (0..255), the value
** written, and the position of the first sample that is rendered with it
** (every write of a tick has the tick's position). */
typedef void (*korvo_write_hook)(void* context, int64_t position, int reg, int value);

/* Sets the song's write hook (a null hook removes it). From then on
** korvo_render passes it every register write the song makes, in order,
** before it returns; the writes korvo_seek makes on its way to the target
** are not passed. Set on a song at position 0, the hook is first passed
** the writes that start the song (made when it was opened), so that a hook
** set before rendering sees every write that led to the samples. The hook
** runs on the thread that renders the song and must not call the library
** on the same song. A VGM log is a register log already: its hook is never
** called. KORVO_ERROR_ARGUMENT for a null song. */
KORVO_API int korvo_set_write_hook(korvo_song* song, korvo_write_hook hook, void* context);

/*
** Following a song while it plays, for a display (a level meter, the
** module's place, its pattern lines around the one heard).
*/

/* Renders exactly as korvo_render does, and raises peaks[c] for each
** channel c (0 .. KORVO_CHANNELS - 1) to the largest magnitude the
** channel's own output reaches in these samples, before the channels are
** mixed: a melodic channel stays within about 4084. In rhythm mode the
** last three carry the drums (7 the bass drum, 8 the hi-hat and the snare,
** 9 the tom-tom and the top cymbal). The caller sets the peaks to 0 where
** a measure begins. The peaks are every channel's, heard or not: a
** channel the mask leaves out (korvo_set_channel_mask) still shows what it
** plays. With null peaks it is korvo_render. */
KORVO_API size_t korvo_render_metered(korvo_song* song, int16_t* buffer, size_t count,
                                      uint16_t* peaks);

/* The same for the stereo render: renders exactly as korvo_render_stereo
** does and raises peaks[c] as korvo_render_metered does (each channel's
** own output, before it is panned). With null peaks it is
** korvo_render_stereo. */
KORVO_API size_t korvo_render_stereo_metered(korvo_song* song, int16_t* frames, size_t count,
                                             uint16_t* peaks);

/* Where a module is: the line it read last, which sounds from then until
** the next line is read (before the first tick, the line it starts on). */
typedef struct korvo_place {
  int order;   /* the position in the order list, 0 .. order_count - 1 */
  int pattern; /* the pattern that position plays */
  int line;    /* 0..63 */
  int speed;   /* ticks a line, as the line left it */
} korvo_place;
/* Fills *place for the song's position, as korvo_seek leaves it too;
** KORVO_ERROR_ARGUMENT for a null song or place, or a log (which has no
** lines). (The call behind the macro takes the struct's size: see 7 above.) */
KORVO_API int korvo_get_place_sized(const korvo_song* song, korvo_place* place, size_t place_size);
#define korvo_get_place(song, place) korvo_get_place_sized((song), (place), sizeof(korvo_place))

/* One event of a pattern line, as the file stores it. */
typedef struct korvo_event {
  int channel;     /* 0..8 for channels 1..9 (above: playback steps over it) */
  int note;        /* 0 none, 1..12 (1 is C sharp, 12 the C above), 15 key off */
  int octave;      /* the chip's block, 0..7 */
  int instrument;  /* 0 keeps the channel's, else 1..31 */
  int effect;      /* 0 none, else 1..15 */
  int param;       /* 0..127; 0 without a parameter byte */
  uint32_t offset; /* where the file holds its channel byte */
} korvo_event;
/* The events of line `line` (0..63) of pattern `number` (0..127) as
** playback finds the line, in file order, those it steps over included (a
** channel above 8, the events after a jump: the file's warnings name
** them). Returns their count, 0 for a line the pattern does not store or a
** pattern the order list does not name, and fills *event with event
** `index` when 0 <= index < count (a null event asks the count alone).
** KORVO_ERROR_ARGUMENT for a null song, a log, a number or line out of
** range, or an index outside the line. (The call behind the macro takes
** the struct's size: see 7 above.) */
KORVO_API int korvo_get_line_event_sized(const korvo_song* song, int number, int line, int index,
                                         korvo_event* event, size_t event_size);
#define korvo_get_line_event(song, number, line, index, event) \
  korvo_get_line_event_sized((song), (number), (line), (index), (event), sizeof(korvo_event))

#ifdef __cplusplus
}
#endif

#endif /* KORVO_H */
