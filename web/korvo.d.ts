// Declarations of korvo.js: KOB modules and VGM/VGZ register logs rendered
// by libkorvo compiled to WebAssembly, exactly as korvo-render renders them.

/** Output samples (or stereo frames) a second, signed 16-bit. */
export const SAMPLE_RATE: 44100;
/** The chip's channels, 0..8 in the calls (in rhythm mode 6..8 carry the drums). */
export const CHANNELS: 9;
/** The channel mask with all nine heard, bit c for channel c. */
export const ALL_CHANNELS: 0x1ff;

/** Where a module is: the line it read last, which sounds now. */
export interface Place {
  /** The position in the order list. */
  readonly order: number;
  /** The pattern that position plays. */
  readonly pattern: number;
  /** 0..63 */
  readonly line: number;
  /** Ticks a line. */
  readonly speed: number;
}

/** One event of a pattern line, as the module stores it. */
export interface PatternEvent {
  /** 0..8 for channels 1..9 (above 8: playback steps over it). */
  readonly channel: number;
  /** 0 none, 1..12 (1 is C sharp, 12 the C above), 15 key off. */
  readonly note: number;
  /** The chip's block, 0..7. */
  readonly octave: number;
  /** 0 keeps the channel's instrument, else 1..31. */
  readonly instrument: number;
  /** 0 none, else 1..15. */
  readonly effect: number;
  /** 0..127. */
  readonly param: number;
}

/** What a song holds. Counts a format does not have are 0. */
export interface SongInfo {
  /** "kob" for a module, "vgm" for a register log (plain or gzipped). */
  readonly format: 'kob' | 'vgm';
  /** A module's description; a log's GD3 track title ("" when none). */
  readonly title: string;
  /** A log's GD3 texts ("" when none). */
  readonly author: string;
  readonly game: string;
  readonly system: string;
  readonly date: string;
  readonly notes: string;
  /** The chip's clock in Hz. */
  readonly chipClock: number;
  /** A module's ticks a second (50 or 18); 0 for a log. */
  readonly tickRate: number;
  readonly samplesPerTick: number;
  /** A module's first speed, ticks a line. */
  readonly speed: number;
  readonly instrumentCount: number;
  readonly orderCount: number;
  readonly patternCount: number;
  /** Samples of one pass, leading silence included. */
  readonly songSamples: number;
  /** A module's loop point (order position and line), -1 when none. */
  readonly loopOrder: number;
  readonly loopLine: number;
  readonly sampleRate: 44100;
}

/** A song opened by Korvo.open. Calls on a closed song throw. */
export interface Song {
  /**
   * Renders up to `count` samples from the position: exactly `count`, fewer
   * at the song's end, none after it. Any sequence of counts gives the same
   * stream. With `peaks` (nine numbers), each channel's is raised to the
   * largest magnitude its own output reaches in these samples (a melodic
   * channel stays within about 4084); the samples are the same.
   */
  render(count: number, peaks?: Uint16Array | number[]): Int16Array;
  /**
   * Renders `target.length` samples (fewer at the end) into `target`, a
   * Float32Array taking them divided by 32768; returns how many. With
   * `peaks` (nine numbers) as for render.
   */
  renderInto(target: Int16Array | Float32Array, peaks?: Uint16Array | number[]): number;
  /**
   * Renders up to `count` frames in stereo: left and right interleaved (2
   * values a frame), the channels panned by their pans and the width.
   * `peaks` as for render.
   */
  renderStereo(count: number, peaks?: Uint16Array | number[]): Int16Array;
  /**
   * Renders in stereo into `left` and `right` (of one length and type; a
   * Float32Array takes the samples divided by 32768); returns the frames.
   */
  renderStereoInto(left: Int16Array, right: Int16Array, peaks?: Uint16Array | number[]): number;
  renderStereoInto(left: Float32Array, right: Float32Array, peaks?: Uint16Array | number[]): number;
  /**
   * Renders up to `count` samples as the nine channels apart, in one pass:
   * value 9 * n + c is channel c's part of sample n, unclipped (within
   * -16336..16336), 0 for a channel left out; the parts of a sample add up
   * to the mono sample before it is clipped.
   */
  renderStems(count: number): Int32Array;
  /** Where a module is now; null for a register log. */
  readonly place: Place | null;
  /**
   * The events of line `line` (0..63) of pattern `pattern` (0..127), in file
   * order; empty for a line without events. Throws for a log.
   */
  patternLine(pattern: number, line: number): PatternEvent[];
  /** Moves to a sample position exactly; a position past the end is the end. */
  seek(sample: number | bigint): void;
  /** Samples of the whole song for the repeat count in force; -1 when endless. */
  readonly duration: number;
  /** Where the looping part starts, -1 when the song has none. */
  readonly loopStart: number;
  /** The next sample render gives. */
  readonly position: number;
  /** 0 plays once through (the default), n the looping part n more times, -1 forever. */
  repeat: number;
  readonly info: SongInfo;
  /**
   * The channels every render hears, bit c for channel c (ALL_CHANNELS at
   * open). A channel left out goes on playing unheard. Kept by seeks.
   */
  channelMask: number;
  /** Channel `channel`'s (0..8) pan: -100 hard left, 0 centre, 100 hard right. */
  getPan(channel: number): number;
  /** Sets a channel's pan for the stereo renders (kept by seeks). */
  setPan(channel: number, pan: number): void;
  /** 0 (both sides the mono samples) .. 100 (the pans as set; the default). */
  stereoWidth: number;
  readonly closed: boolean;
  /** Frees the song; closing twice is harmless. */
  close(): void;
}

/** The library: one WebAssembly instance, any number of songs. */
export interface Korvo {
  /** The library's version, "major.minor.patch". */
  readonly version: string;
  /**
   * Opens a KOB module or a VGM/VGZ log from its bytes (copied). Throws an
   * Error whose message is the library's one line saying what is wrong and
   * where; its `status` is the library's negative status code.
   */
  open(bytes: Uint8Array | ArrayBuffer | ArrayBufferView): Song;
  /** A short text for a status code. */
  statusText(status: number): string;
}

/** What load and compile take: a URL of korvo.wasm, its bytes, or it compiled. */
export type WasmSource = string | URL | ArrayBuffer | ArrayBufferView | WebAssembly.Module;

/** Loads the library: by default korvo.wasm beside korvo.js. */
export function load(source?: WasmSource): Promise<Korvo>;
/** Compiles korvo.wasm, to hand to workers and worklets. */
export function compile(source?: WasmSource): Promise<WebAssembly.Module>;
/** Instantiates a compiled korvo.wasm at once (for an AudioWorklet's constructor). */
export function fromModule(module: WebAssembly.Module): Korvo;
