// korvo.js: KOB modules and VGM/VGZ register logs rendered in JavaScript by
// libkorvo compiled to WebAssembly (korvo.wasm, beside this file): the same
// samples korvo-render writes, in a browser, a worker, an AudioWorklet or
// Node. One module instance serves any number of songs.
//
//   import { load } from './korvo.js';
//   const korvo = await load();
//   const song = korvo.open(bytes);       // Uint8Array; throws the library's line
//   const samples = song.render(44100);   // Int16Array, 44100 Hz mono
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

  /**
   * Whether this build of the library mutes and solos channels (a song's
   * channelMask); the page's mute and solo buttons wait for it.
   */
  get canMaskChannels() {
    return typeof this.#exports.korvo_set_channel_mask === 'function';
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
// the place, and the events of a pattern line.
const PEAKS_AT = 0;
const PLACE_AT = 32;
const EVENTS_AT = 64;
const EVENT_ROOM = 64; // events of six 32-bit numbers
const SCRATCH_BYTES = EVENTS_AT + EVENT_ROOM * 24;
const CHANNELS = 9;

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

  // Room for `count` samples in the library's memory.
  #roomFor(count) {
    if (count <= this.#room) return this.#buffer;
    const x = this.#x();
    x.korvo_web_free(this.#buffer);
    this.#buffer = x.korvo_web_alloc(count * 2);
    this.#room = this.#buffer ? count : 0;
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

  // Renders `count` samples into the library's memory; with `peaks` (nine
  // numbers) the metered render raises them.
  #render(count, peaks) {
    const handle = this.#live();
    if (peaks !== undefined && !(peaks.length >= CHANNELS))
      throw new TypeError('peaks is an array of nine numbers (a Uint16Array)');
    return this.#korvo.call(() => {
      const buffer = this.#roomFor(count);
      const x = this.#x();
      if (peaks === undefined) return { buffer, n: x.korvo_render(handle, buffer, count) };
      const at = this.#scratchBlock() + PEAKS_AT;
      const shared = new Uint16Array(this.#korvo.memory(), at, CHANNELS);
      for (let c = 0; c < CHANNELS; c++) shared[c] = peaks[c];
      const n = x.korvo_render_metered(handle, buffer, count, at);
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
    const { buffer, n } = this.#render(count, peaks);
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
    const { buffer, n } = this.#render(target.length, peaks);
    const samples = new Int16Array(this.#korvo.memory(), buffer, n);
    if (target instanceof Int16Array) {
      target.set(samples);
    } else {
      for (let i = 0; i < n; i++) target[i] = samples[i] / 32768;
    }
    return n;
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
   * The channels heard: bit c for channel c + 1 (0x1FF: all nine), where
   * the library mutes channels (korvo.canMaskChannels); a muted channel
   * goes on running unheard. Throws where it cannot.
   */
  get channelMask() {
    const handle = this.#live();
    if (!this.#korvo.canMaskChannels) throw new Error('korvo: this build of the library cannot mute channels');
    return this.#x().korvo_get_channel_mask(handle) >>> 0;
  }

  set channelMask(mask) {
    const handle = this.#live();
    if (!this.#korvo.canMaskChannels) throw new Error('korvo: this build of the library cannot mute channels');
    if (!Number.isInteger(mask) || mask < 0 || mask > 0x1ff) throw new RangeError('channelMask is 0 .. 0x1FF');
    const status = this.#x().korvo_set_channel_mask(handle, mask);
    if (status !== 0) throw this.#korvo.failure(status);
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

export { SAMPLE_RATE, CHANNELS };
