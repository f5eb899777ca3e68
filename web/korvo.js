// korvo.js: KOB modules and VGM/VGZ register logs rendered in JavaScript by
// libkorvo compiled to WebAssembly (korvo.wasm, beside this file): the same
// samples korvo-render writes, in a browser, a worker, an AudioWorklet or
// Node. One module instance serves any number of songs.
//
//   import { load } from './korvo.js';
//   const korvo = await load();
//   const song = korvo.open(bytes);       // Uint8Array; throws the library's line
//   const samples = song.render(44100);   // Int16Array, 44100 Hz mono
//   song.channelMask = 1 << 2;            // channel 3 alone
//   const frames = song.renderStereo(44100); // left, right, left, ...
//   song.close();

const SAMPLE_RATE = 44100;
const ERROR_BYTES = 512;
const FORMATS = { 1: 'kob', 2: 'vgm' };
// The fields of korvo_web_info_number and korvo_web_info_text, in order.
const NUMBER_FIELDS = ['format', 'chipClock', 'tickRate', 'samplesPerTick', 'speed',
  'instrumentCount', 'orderCount', 'patternCount', 'songSamples', 'loopOrder', 'loopLine'];
const TEXT_FIELDS = ['title', 'author', 'game', 'system', 'date', 'notes'];

// UTF-8 from the library's memory. An AudioWorklet's scope has no
// TextDecoder, so the bytes are decoded here when it is missing.
const decoder = typeof TextDecoder === 'function' ? new TextDecoder() : null;
function utf8(bytes) {
  if (decoder) return decoder.decode(bytes);
  let text = '';
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i];
    const extra = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : 0;
    let code = extra === 0 ? b : b & (0x3f >> extra);
    for (let k = 1; k <= extra; k++) code = (code << 6) | (bytes[i + k] & 0x3f);
    text += String.fromCodePoint(code);
    i += extra + 1;
  }
  return text;
}

// The few WASI calls the C library links. It has no environment (so a
// getenv finds nothing: the chip takes its fastest loop) and prints nothing;
// every other call answers "not supported". `memory` gives the instance's
// memory once it exists.
function wasiImports(module, memory) {
  const ENOSYS = 52;
  const emptyList = (countAt, sizeAt) => {
    const view = new DataView(memory().buffer);
    view.setUint32(countAt, 0, true);
    view.setUint32(sizeAt, 0, true);
    return 0;
  };
  const known = {
    environ_sizes_get: emptyList,
    environ_get: () => 0,
    args_sizes_get: emptyList,
    args_get: () => 0,
    proc_exit: (code) => { throw new Error(`korvo: the library exited with status ${code}`); },
  };
  const wasi = {};
  for (const entry of WebAssembly.Module.imports(module)) {
    if (entry.module !== 'wasi_snapshot_preview1' || entry.kind !== 'function') continue;
    wasi[entry.name] = known[entry.name] ?? (() => ENOSYS);
  }
  return { wasi_snapshot_preview1: wasi };
}

function isCount(value) {
  return Number.isSafeInteger(value) && value >= 0;
}

/** One instance of the library; songs opened from it share its memory. */
class Korvo {
  #exports;
  #error;
  #broken = false;
  #songs;

  constructor(instance) {
    this.#exports = instance.exports;
    this.#exports._initialize();
    this.#error = this.#exports.korvo_web_alloc(ERROR_BYTES);
    // A song that is dropped without close() is freed when it is collected.
    this.#songs = typeof FinalizationRegistry === 'function'
      ? new FinalizationRegistry((handle) => this.#exports.korvo_close(handle)) : null;
  }

  /** The library's version, "major.minor.patch". */
  get version() {
    return this.text(this.#exports.korvo_version());
  }

  /** A short text for a status code ("invalid argument", ...). */
  statusText(status) {
    return this.text(this.#exports.korvo_status_text(status));
  }

  /**
   * Opens a KOB module, a VGM log or a gzipped VGM log from its bytes (a
   * Uint8Array, an ArrayBuffer or a typed array view), which are copied.
   * Throws an Error whose message is the library's one line.
   */
  open(bytes) {
    if (bytes instanceof ArrayBuffer) bytes = new Uint8Array(bytes);
    else if (ArrayBuffer.isView(bytes)) bytes = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    else throw new TypeError('korvo.open takes the file\'s bytes (a Uint8Array)');
    const x = this.#exports;
    return this.call(() => {
      const data = x.korvo_web_alloc(bytes.length);
      const out = x.korvo_web_alloc(4);
      if (!data || !out) {
        x.korvo_web_free(data);
        x.korvo_web_free(out);
        throw this.failure(-6);
      }
      this.bytes(data, bytes.length).set(bytes);
      const status = x.korvo_open_memory(data, bytes.length, out, this.#error, ERROR_BYTES);
      const handle = new Uint32Array(this.memory(), out, 1)[0];
      x.korvo_web_free(data);
      x.korvo_web_free(out);
      if (status !== 0) {
        const error = new Error(this.text(this.#error) || this.statusText(status));
        error.status = status;
        throw error;
      }
      const song = new Song(this, handle);
      this.#songs?.register(song, handle, song);
      return song;
    });
  }

  // What follows is for Song, not for callers.
  get exports() {
    return this.#exports;
  }

  forget(song) {
    this.#songs?.unregister(song);
  }

  memory() {
    return this.#exports.memory.buffer;
  }

  bytes(address, length) {
    return new Uint8Array(this.memory(), address, length);
  }

  text(address) {
    if (!address) return '';
    const memory = new Uint8Array(this.memory());
    let end = address;
    while (memory[end] !== 0) end++;
    return utf8(memory.subarray(address, end));
  }

  failure(status) {
    const error = new Error(`korvo: ${this.statusText(status)}`);
    error.status = status;
    return error;
  }

  // Runs a call into the library. A trap there (memory ran out) leaves the
  // instance unusable: every later call throws.
  call(body) {
    if (this.#broken) throw new Error('korvo: the library stopped after running out of memory; load it again');
    try {
      return body();
    } catch (error) {
      if (error instanceof WebAssembly.RuntimeError) {
        this.#broken = true;
        throw new Error(`korvo: the library stopped: ${error.message}`);
      }
      throw error;
    }
  }
}

/** A song: its samples, its length and position, what it holds. */
// A song's scratch block in the library's memory: the channels' peaks,
// the place, a number a call writes back (a pan), and the events of a
// pattern line.
const PEAKS_AT = 0;
const PLACE_AT = 32;
const NUMBER_AT = 48;
const EVENTS_AT = 64;
const EVENT_ROOM = 64; // events of six 32-bit numbers
const SCRATCH_BYTES = EVENTS_AT + EVENT_ROOM * 24;
const CHANNELS = 9;
const ALL_CHANNELS = 0x1ff;
const PAN_HARD = 100; // -100 hard left .. 100 hard right
const WIDTH_FULL = 100;
// The renders: the library's call, its metered twin, and the bytes and
// values of one sample (a frame in stereo, nine channels' parts for stems).
const RENDERS = {
  mono: { call: 'korvo_render', metered: 'korvo_render_metered', values: 1, bytes: 2 },
  stereo: { call: 'korvo_render_stereo', metered: 'korvo_render_stereo_metered', values: 2, bytes: 4 },
  stems: { call: 'korvo_render_stems', metered: null, values: CHANNELS, bytes: 4 * CHANNELS },
};

function isChannel(channel) {
  return Number.isInteger(channel) && channel >= 0 && channel < CHANNELS;
}

class Song {
  #korvo;
  #handle;
  #buffer = 0;
  #room = 0;
  #scratch = 0;
  #info = null;

  constructor(korvo, handle) {
    this.#korvo = korvo;
    this.#handle = handle;
  }

  #live() {
    if (!this.#handle) throw new Error('korvo: the song is closed');
    return this.#handle;
  }

  #x() {
    return this.#korvo.exports;
  }

  // Room for `bytes` bytes of output in the library's memory.
  #roomFor(bytes) {
    if (bytes <= this.#room) return this.#buffer;
    const x = this.#x();
    x.korvo_web_free(this.#buffer);
    this.#buffer = x.korvo_web_alloc(bytes);
    this.#room = this.#buffer ? bytes : 0;
    if (!this.#buffer) throw this.#korvo.failure(-6);
    return this.#buffer;
  }

  #scratchBlock() {
    if (!this.#scratch) {
      this.#scratch = this.#x().korvo_web_alloc(SCRATCH_BYTES);
      if (!this.#scratch) throw this.#korvo.failure(-6);
    }
    return this.#scratch;
  }

  // Renders `count` samples (frames) of a kind of RENDERS into the
  // library's memory; with `peaks` (nine numbers) the metered render
  // raises them. Gives the output's address and the samples rendered.
  #render(kind, count, peaks) {
    const handle = this.#live();
    if (peaks !== undefined && !(peaks.length >= CHANNELS))
      throw new TypeError('peaks is an array of nine numbers (a Uint16Array)');
    const render = RENDERS[kind];
    return this.#korvo.call(() => {
      const buffer = this.#roomFor(count * render.bytes);
      const x = this.#x();
      if (peaks === undefined) return { buffer, n: x[render.call](handle, buffer, count) };
      const at = this.#scratchBlock() + PEAKS_AT;
      const shared = new Uint16Array(this.#korvo.memory(), at, CHANNELS);
      for (let c = 0; c < CHANNELS; c++) shared[c] = peaks[c];
      const n = x[render.metered](handle, buffer, count, at);
      const raised = new Uint16Array(this.#korvo.memory(), at, CHANNELS);
      for (let c = 0; c < CHANNELS; c++) peaks[c] = raised[c];
      return { buffer, n };
    });
  }

  /**
   * Renders up to `count` samples from the position: an Int16Array of
   * `count` samples, fewer at the song's end, empty after it. With `peaks`
   * (nine numbers, a Uint16Array), each channel's is raised to the largest
   * magnitude its own output reaches in these samples (about 4084 at most).
   */
  render(count, peaks) {
    if (!isCount(count)) throw new RangeError('render takes a count of samples, 0 or more');
    if (count === 0) return new Int16Array(0);
    const { buffer, n } = this.#render('mono', count, peaks);
    return new Int16Array(this.#korvo.memory(), buffer, n).slice();
  }

  /**
   * Renders into `target` (an Int16Array, or a Float32Array that takes the
   * samples divided by 32768) from its start and returns how many samples
   * were written; the rest of `target` is left as it was. `peaks` as for
   * render.
   */
  renderInto(target, peaks) {
    if (!(target instanceof Int16Array || target instanceof Float32Array))
      throw new TypeError('renderInto takes an Int16Array or a Float32Array');
    if (target.length === 0) return 0;
    const { buffer, n } = this.#render('mono', target.length, peaks);
    const samples = new Int16Array(this.#korvo.memory(), buffer, n);
    if (target instanceof Int16Array) {
      target.set(samples);
    } else {
      for (let i = 0; i < n; i++) target[i] = samples[i] / 32768;
    }
    return n;
  }

  /**
   * Renders up to `count` frames in stereo (the channels panned, see
   * stereoWidth): an Int16Array of left and right interleaved, 2 values a
   * frame, fewer frames at the end, empty after it. `peaks` as for render.
   */
  renderStereo(count, peaks) {
    if (!isCount(count)) throw new RangeError('renderStereo takes a count of frames, 0 or more');
    if (count === 0) return new Int16Array(0);
    const { buffer, n } = this.#render('stereo', count, peaks);
    return new Int16Array(this.#korvo.memory(), buffer, 2 * n).slice();
  }

  /**
   * Renders in stereo into `left` and `right` (two Int16Arrays, or two
   * Float32Arrays taking the samples divided by 32768, of one length), as
   * an AudioBuffer's or an AudioWorklet's channels want them; returns the
   * frames written, the rest left as it was. `peaks` as for render.
   */
  renderStereoInto(left, right, peaks) {
    const kind = left?.constructor;
    if (!(kind === Int16Array || kind === Float32Array) || right?.constructor !== kind || left.length !== right.length)
      throw new TypeError('renderStereoInto takes two Int16Arrays or two Float32Arrays of one length');
    if (left.length === 0) return 0;
    const { buffer, n } = this.#render('stereo', left.length, peaks);
    const frames = new Int16Array(this.#korvo.memory(), buffer, 2 * n);
    const scale = kind === Float32Array ? 1 / 32768 : 1;
    for (let i = 0; i < n; i++) {
      left[i] = frames[2 * i] * scale;
      right[i] = frames[2 * i + 1] * scale;
    }
    return n;
  }

  /**
   * Renders up to `count` samples as the nine channels apart, in one pass:
   * an Int32Array of 9 values a sample, value 9 * n + c being channel c's
   * part of sample n, unclipped (within -16336 .. 16336), 0 for a channel
   * the mask leaves out. A sample's parts add up to the mono sample before
   * it is clipped to 16 bits.
   */
  renderStems(count) {
    if (!isCount(count)) throw new RangeError('renderStems takes a count of samples, 0 or more');
    if (count === 0) return new Int32Array(0);
    const { buffer, n } = this.#render('stems', count);
    return new Int32Array(this.#korvo.memory(), buffer, CHANNELS * n).slice();
  }

  /** Moves to sample `sample` exactly; past the end is the end. */
  seek(sample) {
    const handle = this.#live();
    const target = typeof sample === 'bigint' ? sample : Number.isSafeInteger(sample) ? BigInt(sample) : null;
    if (target === null || target < 0n) throw new RangeError('seek takes a sample position, 0 or more');
    const status = this.#korvo.call(() => this.#x().korvo_seek(handle, target));
    if (status !== 0) throw this.#korvo.failure(status);
  }

  /** Samples of one play for the repeat count in force; -1 when endless. */
  get duration() {
    return Number(this.#x().korvo_duration(this.#live()));
  }

  /** The sample where the looping part starts; -1 when there is none. */
  get loopStart() {
    return Number(this.#x().korvo_loop_start(this.#live()));
  }

  /** The next sample render gives. */
  get position() {
    return Number(this.#x().korvo_position(this.#live()));
  }

  /** 0 once through, n more passes of the looping part, -1 forever. */
  get repeat() {
    return this.#x().korvo_get_repeat(this.#live());
  }

  set repeat(count) {
    const handle = this.#live();
    if (!Number.isSafeInteger(count) || count < -1 || count > 0x7fffffff)
      throw new RangeError('repeat is -1 (forever), 0 (once through) or a count of more passes');
    const status = this.#x().korvo_set_repeat(handle, count);
    if (status !== 0) throw this.#korvo.failure(status);
  }

  /**
   * Where a module is: { order, pattern, line, speed } of the line heard
   * (read last); null for a register log.
   */
  get place() {
    const handle = this.#live();
    const at = this.#scratchBlock() + PLACE_AT;
    if (this.#x().korvo_web_place(handle, at) !== 0) return null;
    const [order, pattern, line, speed] = new Int32Array(this.#korvo.memory(), at, 4);
    return { order, pattern, line, speed };
  }

  /**
   * The events of line `line` (0..63) of pattern `pattern` as the module
   * stores them, in file order: { channel (0..8), note (0 none, 1..12 from
   * C sharp to the C above, 15 key off), octave, instrument, effect, param }.
   * Empty for a line without events; throws for a log or a line out of range.
   */
  patternLine(pattern, line) {
    const handle = this.#live();
    if (!Number.isInteger(pattern) || !Number.isInteger(line)) throw new RangeError('patternLine takes two integers');
    const x = this.#x();
    return this.#korvo.call(() => {
      let at = this.#scratchBlock() + EVENTS_AT;
      let count = x.korvo_web_line(handle, pattern, line, at, EVENT_ROOM);
      let temporary = 0;
      if (count > EVENT_ROOM) {
        temporary = at = x.korvo_web_alloc(count * 24);
        if (!at) throw this.#korvo.failure(-6);
        count = x.korvo_web_line(handle, pattern, line, at, count);
      }
      if (count < 0) throw this.#korvo.failure(count);
      const numbers = new Int32Array(this.#korvo.memory(), at, count * 6);
      const events = [];
      for (let i = 0; i < count; i++) {
        const [channel, note, octave, instrument, effect, param] = numbers.subarray(i * 6, i * 6 + 6);
        events.push({ channel, note, octave, instrument, effect, param });
      }
      x.korvo_web_free(temporary);
      return events;
    });
  }

  /**
   * The channels every render hears: bit c for channel c (0..8, shown as
   * 1..9); ALL_CHANNELS (0x1FF) at open. A channel left out goes on
   * playing unheard, so that heard again it sounds as if never left out.
   * May change between any two renders; a seek keeps it.
   */
  get channelMask() {
    return this.#x().korvo_get_channel_mask(this.#live());
  }

  set channelMask(mask) {
    const handle = this.#live();
    if (!Number.isInteger(mask) || mask < 0 || mask > ALL_CHANNELS)
      throw new RangeError('channelMask is a mask of channels, 0 .. 0x1FF');
    this.#checked(this.#x().korvo_set_channel_mask(handle, mask));
  }

  /** Channel `channel`'s (0..8) pan: -100 hard left, 0 centre, 100 hard right. */
  getPan(channel) {
    const handle = this.#live();
    if (!isChannel(channel)) throw new RangeError('getPan takes a channel, 0 .. 8');
    const at = this.#scratchBlock() + NUMBER_AT;
    this.#checked(this.#x().korvo_get_pan(handle, channel, at));
    return new Int32Array(this.#korvo.memory(), at, 1)[0];
  }

  /**
   * Sets channel `channel`'s (0..8) pan, -100 (hard left) .. 100 (hard
   * right), for the stereo renders. A song opens with a spread: the
   * melodic channels alternate 40 left and 40 right, the drums near the
   * centre.
   */
  setPan(channel, pan) {
    const handle = this.#live();
    if (!isChannel(channel)) throw new RangeError('setPan takes a channel, 0 .. 8');
    if (!Number.isInteger(pan) || pan < -PAN_HARD || pan > PAN_HARD)
      throw new RangeError('a pan is -100 (hard left) .. 100 (hard right)');
    this.#checked(this.#x().korvo_set_pan(handle, channel, pan));
  }

  /**
   * How far the stereo renders spread the pans: 0 (both sides the mono
   * samples) .. 100 (the pans as set, the default).
   */
  get stereoWidth() {
    return this.#x().korvo_get_stereo_width(this.#live());
  }

  set stereoWidth(width) {
    const handle = this.#live();
    if (!Number.isInteger(width) || width < 0 || width > WIDTH_FULL)
      throw new RangeError('stereoWidth is 0 (mono) .. 100 (the full spread)');
    this.#checked(this.#x().korvo_set_stereo_width(handle, width));
  }

  #checked(status) {
    if (status < 0) throw this.#korvo.failure(status);
  }

  /** What the song holds (see korvo.d.ts); the same object every time. */
  get info() {
    const handle = this.#live();
    if (this.#info) return this.#info;
    const x = this.#x();
    const info = {};
    NUMBER_FIELDS.forEach((name, i) => { info[name] = x.korvo_web_info_number(handle, i); });
    TEXT_FIELDS.forEach((name, i) => { info[name] = this.#korvo.text(x.korvo_web_info_text(handle, i)); });
    info.format = FORMATS[info.format] ?? 'unknown';
    info.sampleRate = SAMPLE_RATE;
    this.#info = Object.freeze(info);
    return this.#info;
  }

  /** Frees the song; it cannot be used afterwards. Closing twice is harmless. */
  close() {
    if (!this.#handle) return;
    const x = this.#x();
    this.#korvo.forget(this);
    x.korvo_close(this.#handle);
    x.korvo_web_free(this.#buffer);
    x.korvo_web_free(this.#scratch);
    this.#handle = 0;
    this.#buffer = 0;
    this.#scratch = 0;
    this.#room = 0;
  }

  get closed() {
    return this.#handle === 0;
  }
}

/**
 * Instantiates the library from a compiled korvo.wasm at once, as an
 * AudioWorklet needs (it cannot wait for a promise in its constructor).
 */
export function fromModule(module) {
  let instance = null;
  instance = new WebAssembly.Instance(module, wasiImports(module, () => instance.exports.memory));
  return new Korvo(instance);
}

/** Compiles korvo.wasm: from a URL (the one beside this file by default) or its bytes. */
export async function compile(source = new URL('./korvo.wasm', import.meta.url)) {
  if (source instanceof WebAssembly.Module) return source;
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  const url = new URL(source, import.meta.url);
  if (url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.compile(await readFile(url));
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`korvo: cannot load ${url}: ${response.status} ${response.statusText}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

/** Loads the library: `const korvo = await load()`. */
export async function load(source) {
  const module = await compile(source);
  let instance = null;
  instance = await WebAssembly.instantiate(module, wasiImports(module, () => instance.exports.memory));
  return new Korvo(instance);
}

export { SAMPLE_RATE, CHANNELS, ALL_CHANNELS };
