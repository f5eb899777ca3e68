// worklet.js: the page's sound. The library itself runs here, on the audio
// rendering thread, and renders each 128-sample quantum straight into the
// output: nothing the page's own thread does (drawing, scrolling, a long
// task) can hold the sound up, a loop is the library's repeat -1 (no gap
// to bridge), and no ring buffer, worker or SharedArrayBuffer is needed.
// The output has two channels: at stereo width 0 both carry the mono
// samples, above it the library's stereo render. The channel mask and the
// width change between two quanta, as the page's commands arrive.
//
// Every few quanta it tells the page where the song was at a frame of the
// context's clock, the module's place there and the channels' peaks over
// the quanta since, so that the page can show what is heard once the
// output's latency has passed.
import { CHANNELS, fromModule } from './korvo.js';

const QUANTA_PER_REPORT = 4;

class KorvoProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.korvo = fromModule(options.processorOptions.module);
    this.song = null;
    this.id = 0; // of the song, as the page numbered it
    this.epoch = 0; // of the page's last seek
    this.playing = false;
    this.width = 0;
    this.quanta = 0;
    this.report = null; // the report being gathered
    this.port.onmessage = (event) => this.command(event.data);
  }

  command(message) {
    this.flush(); // the report so far is of the state before the command
    if (message.epoch !== undefined) this.epoch = message.epoch;
    try {
      switch (message.type) {
        case 'open': this.open(message); break;
        case 'play':
          if (this.song && this.atEnd()) this.song.seek(0);
          this.playing = this.song !== null;
          break;
        case 'pause': this.playing = false; break;
        case 'seek': this.song?.seek(message.sample); break;
        case 'repeat': if (this.song) this.song.repeat = message.repeat; break;
        case 'mask': if (this.song) this.song.channelMask = message.mask; break;
        case 'width':
          this.width = message.width;
          if (this.song) this.song.stereoWidth = message.width;
          break;
      }
    } catch (error) {
      this.port.postMessage({ type: 'error', id: this.id, message: error.message });
    }
  }

  open({ id, bytes, repeat, play, mask, width }) {
    this.song?.close();
    this.song = null;
    this.playing = false;
    this.id = id;
    this.song = this.korvo.open(bytes);
    this.song.repeat = repeat;
    this.song.channelMask = mask;
    this.song.stereoWidth = this.width = width;
    this.playing = play;
    this.port.postMessage({ type: 'opened', id });
  }

  atEnd() {
    const duration = this.song.duration;
    return duration >= 0 && this.song.position >= duration;
  }

  // Sends the report gathered so far; the next one starts afresh.
  flush() {
    if (this.report) this.port.postMessage(this.report);
    this.report = null;
    this.quanta = 0;
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    const song = this.song;
    if (!this.report) {
      this.report = {
        type: 'status', id: this.id, epoch: this.epoch, frame: currentFrame, position: song ? song.position : 0,
        playing: this.playing, ended: false, count: 0,
        place: song ? song.place : null, peaks: new Uint16Array(CHANNELS),
      };
    }
    let n = 0;
    const mono = this.width === 0;
    if (song && this.playing) {
      n = mono ? song.renderInto(left, this.report.peaks) : song.renderStereoInto(left, right, this.report.peaks);
      if (n < left.length) {
        this.playing = false;
        this.report.ended = true;
      }
    }
    left.fill(0, n);
    if (mono) right.set(left);
    else right.fill(0, n);
    this.report.count += n;
    if (++this.quanta >= QUANTA_PER_REPORT || this.report.ended) this.flush();
    return true;
  }
}

registerProcessor('korvo', KorvoProcessor);
