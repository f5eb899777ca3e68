// save-worker.js: "Save WAV". Renders a song once through (repeat 0) off the
// page's thread, as the page plays it (the channels heard, the stereo
// width), and hands back a 16-bit WAV file at 44100 Hz: mono at width 0,
// else stereo; the samples korvo-render writes for it.
import { fromModule, SAMPLE_RATE } from './korvo.js';

const CHUNK = 1 << 16;

function wavHeader(frames, channels) {
  const header = new DataView(new ArrayBuffer(44));
  const text = (at, s) => { for (let i = 0; i < s.length; i++) header.setUint8(at + i, s.charCodeAt(i)); };
  const frameBytes = 2 * channels;
  const bytes = frames * frameBytes;
  text(0, 'RIFF');
  header.setUint32(4, 36 + bytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  header.setUint32(16, 16, true);
  header.setUint16(20, 1, true); // PCM
  header.setUint16(22, channels, true);
  header.setUint32(24, SAMPLE_RATE, true);
  header.setUint32(28, SAMPLE_RATE * frameBytes, true);
  header.setUint16(32, frameBytes, true);
  header.setUint16(34, 16, true);
  text(36, 'data');
  header.setUint32(40, bytes, true);
  return header.buffer;
}

// Int16Array's bytes are the machine's order; WAV's are little-endian.
const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

function wavBytes(samples) {
  if (littleEndian) return samples.buffer;
  const view = new DataView(new ArrayBuffer(samples.length * 2));
  samples.forEach((s, i) => view.setInt16(i * 2, s, true));
  return view.buffer;
}

self.onmessage = ({ data: { module, bytes, mask, width } }) => {
  let song = null;
  try {
    song = fromModule(module).open(bytes);
    song.repeat = 0;
    song.channelMask = mask;
    song.stereoWidth = width;
    const channels = width > 0 ? 2 : 1;
    const total = song.duration;
    const parts = [];
    let done = 0;
    for (;;) {
      const samples = channels === 2 ? song.renderStereo(CHUNK) : song.render(CHUNK);
      if (samples.length === 0) break;
      parts.push(wavBytes(samples));
      done += samples.length / channels;
      self.postMessage({ type: 'progress', done, total });
    }
    parts.unshift(wavHeader(done, channels));
    self.postMessage({ type: 'done', blob: new Blob(parts, { type: 'audio/wav' }), samples: done });
  } catch (error) {
    self.postMessage({ type: 'error', message: error.message });
  } finally {
    song?.close();
  }
};
