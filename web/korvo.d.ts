// Declarations of korvo.js: KOB modules and VGM/VGZ register logs rendered
// by libkorvo compiled to WebAssembly, exactly as korvo-render renders them.

/** Output samples a second (one channel, signed 16-bit). */
export const SAMPLE_RATE: 44100;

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
   * stream.
   */
  render(count: number): Int16Array;
  /**
   * Renders `target.length` samples (fewer at the end) into `target`, a
   * Float32Array taking them divided by 32768; returns how many.
   */
  renderInto(target: Int16Array | Float32Array): number;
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
