// player.js: the page. It opens files (picker, drop, ?url=), shows what a
// song holds and where it is, and drives the AudioWorklet (worklet.js) that
// plays it. The page keeps its own copy of the song for what it shows (its
// facts, its pattern lines); the worklet's copy makes the sound. What is
// shown is what is heard: the worklet's reports are matched to the frame
// the output plays now, its latency taken off.
import { ALL_CHANNELS, CHANNELS, compile, load, SAMPLE_RATE } from './korvo.js';

const SEEK_STEP = 5 * SAMPLE_RATE;
const METER_DB = 48; // the meters' range, below a channel's full output
const METER_FULL = 4096; // a melodic channel's output stays within about 4084
const METER_FALL_DB = 30; // a second
const PATTERN_CONTEXT = 6; // lines shown above and below the one playing

const $ = (id) => document.getElementById(id);
const ui = {
  file: $('file'), drop: $('drop-zone'), error: $('error'), errorFile: $('error-file'),
  errorLine: $('error-line'), notice: $('notice'), song: $('song'), title: $('title'),
  details: $('details'), play: $('play'), seek: $('seek'), time: $('time'), loop: $('loop'),
  volume: $('volume'), width: $('width'), widthValue: $('width-value'), save: $('save'), saveProgress: $('save-progress'), place: $('place'),
  channels: $('channels'), patternBox: $('pattern-box'), pattern: $('pattern'), version: $('version'),
};

const state = {
  module: null, // the compiled korvo.wasm, shared with the worklet and the save worker
  korvo: null,
  context: null,
  node: null,
  gain: null,
  audioReady: null,
  song: null, // the page's copy
  bytes: null,
  name: '',
  id: 0,
  epoch: 0, // of the last seek: reports from before it are dropped
  wantPlay: false,
  reports: [], // the worklet's reports for the current song, oldest first
  lastPosition: 0,
  ended: false,
  seeking: false,
  meters: new Float32Array(CHANNELS).fill(-METER_DB),
  mask: ALL_CHANNELS, // the channels heard, bit c for channel c
  lastDraw: 0,
  shownLine: null,
};

function formatTime(samples) {
  if (samples < 0) return '∞';
  const seconds = Math.floor(samples / SAMPLE_RATE);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

function showError(name, line) {
  ui.errorFile.textContent = name ? `${name}:` : '';
  ui.errorLine.textContent = line;
  ui.error.hidden = false;
}

function notice(text) {
  ui.notice.textContent = text;
  ui.notice.hidden = !text;
}

// ---- audio ----

function ensureAudio() {
  if (state.audioReady) return state.audioReady;
  state.audioReady = (async () => {
    const context = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: 'playback' });
    await context.audioWorklet.addModule(new URL('./worklet.js', import.meta.url));
    const node = new AudioWorkletNode(context, 'korvo', {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
      processorOptions: { module: state.module },
    });
    const gain = new GainNode(context, { gain: volume() });
    node.connect(gain).connect(context.destination);
    node.port.onmessage = (event) => fromWorklet(event.data);
    Object.assign(state, { context, node, gain });
    context.onstatechange = updatePlayButton;
  })();
  return state.audioReady;
}

function volume() {
  const v = Number(ui.volume.value) / 100;
  return v * v; // an even step in loudness per step of the slider
}

function send(message) {
  state.node?.port.postMessage(message);
}

function fromWorklet(message) {
  if (message.id !== state.id) return; // about a song since replaced
  if (message.type === 'status') {
    if (message.epoch !== state.epoch) return;
    state.reports.push(message);
    if (state.reports.length > 400) state.reports.splice(0, state.reports.length - 400);
    if (message.ended) {
      state.ended = true;
      state.wantPlay = false;
      updatePlayButton();
    }
  } else if (message.type === 'error') {
    showError(state.name, message.message);
  }
}

// The frame of the context's clock that the output plays now.
function heardFrame() {
  const context = state.context;
  if (!context) return 0;
  const stamp = context.getOutputTimestamp?.();
  let time;
  if (stamp && stamp.contextTime > 0) {
    time = stamp.contextTime + Math.max(0, performance.now() - stamp.performanceTime) / 1000;
    time = Math.min(time, context.currentTime);
  } else {
    time = context.currentTime - (context.outputLatency || 0) - (context.baseLatency || 0);
  }
  return Math.max(0, time * SAMPLE_RATE);
}

// The worklet's report that covers what is heard now (the newest one that
// began before it), and the song's position there.
function heard() {
  const reports = state.reports;
  const frame = heardFrame();
  let i = reports.length - 1;
  while (i > 0 && reports[i].frame > frame) i--;
  const report = reports[i];
  if (!report || report.frame > frame) return { report: null, position: state.lastPosition };
  const position = report.position + Math.min(Math.max(0, Math.floor(frame - report.frame)), report.count);
  // Reports before this one are of the past.
  if (i > 0) reports.splice(0, i);
  return { report, position };
}

// ---- opening ----

async function openBytes(bytes, name, autoplay) {
  ui.error.hidden = true;
  notice('');
  let song;
  try {
    song = state.korvo.open(bytes);
  } catch (error) {
    showError(name, error.message);
    return false;
  }
  state.song?.close();
  Object.assign(state, {
    song, bytes, name, id: state.id + 1, reports: [], lastPosition: 0, ended: false,
    wantPlay: autoplay, shownLine: null,
  });
  song.repeat = ui.loop.checked ? -1 : 0;
  showSong(song, name);
  setMask(ALL_CHANNELS); // a new song's channels are other parts: all heard
  await ensureAudio();
  send({ type: 'open', id: state.id, epoch: state.epoch, bytes, repeat: song.repeat, play: autoplay,
    mask: state.mask, width: stereoWidth() });
  if (autoplay) await startContext();
  updatePlayButton();
  return true;
}

async function startContext() {
  if (state.context.state !== 'running') {
    try {
      await state.context.resume();
    } catch { /* shown below */ }
  }
  if (state.context.state !== 'running') notice('Press ▶ to start the sound.');
}

async function openFile(file) {
  if (!file) return;
  const bytes = new Uint8Array(await file.arrayBuffer());
  await openBytes(bytes, file.name, true);
}

async function openUrl(path) {
  const url = new URL(path, location.href);
  if (url.origin !== location.origin) {
    showError(path, 'only files from this site can be opened with ?url=');
    return;
  }
  const name = decodeURIComponent(url.pathname.split('/').pop() || path);
  let response;
  try {
    response = await fetch(url);
  } catch (error) {
    showError(name, `cannot be fetched: ${error.message}`);
    return;
  }
  if (!response.ok) {
    showError(name, `cannot be fetched: ${response.status} ${response.statusText}`);
    return;
  }
  await openBytes(new Uint8Array(await response.arrayBuffer()), name, true);
}

// ---- what the song holds ----

function showSong(song, name) {
  const info = song.info;
  ui.song.hidden = false;
  const title = info.title || name;
  ui.title.textContent = title;
  document.title = `${title} · korvo`;
  const rows = [['File', name]];
  if (info.format === 'kob') {
    rows.push(['Module', `${info.orderCount} orders, ${info.patternCount} patterns, ` +
      `${info.instrumentCount} instruments, ${info.tickRate} ticks a second, speed ${info.speed}`]);
  } else {
    for (const [label, key] of [['Author', 'author'], ['Game', 'game'], ['System', 'system'],
      ['Date', 'date'], ['Notes', 'notes']]) if (info[key]) rows.push([label, info[key]]);
    rows.push(['Log', `VGM register log, chip clock ${info.chipClock} Hz`]);
  }
  const loop = song.loopStart;
  rows.push(['Length', `${formatTime(info.songSamples)}` +
    (loop >= 0 ? `, looping from ${formatTime(loop)}` : ', no loop')]);
  ui.details.replaceChildren(...rows.flatMap(([label, value]) => {
    const dt = document.createElement('dt');
    dt.textContent = label;
    const dd = document.createElement('dd');
    dd.textContent = value;
    return [dt, dd];
  }));
  ui.seek.max = String(info.songSamples);
  ui.seek.value = '0';
  ui.loop.disabled = loop < 0;
  buildPattern(song);
  drawPlace(null);
}

// One pass of the song is the seek bar; past it, the looping part repeats.
function inPass(position) {
  const song = state.song;
  const pass = song.info.songSamples;
  const loop = song.loopStart;
  if (position < pass || loop < 0 || pass <= loop) return { at: Math.min(position, pass), pass: 0 };
  const span = pass - loop;
  const beyond = position - loop;
  return { at: loop + (beyond % span), pass: Math.floor(beyond / span) };
}

// ---- channels: meters, mute and solo, the stereo width ----

function buildChannels() {
  const cells = [];
  for (let c = 0; c < CHANNELS; c++) {
    const cell = document.createElement('div');
    cell.className = 'channel';
    cell.innerHTML = `<span class="number">${c + 1}</span>` +
      `<div class="meter" role="meter" aria-label="Channel ${c + 1} level" aria-valuemin="-${METER_DB}"` +
      ` aria-valuemax="0" aria-valuenow="-${METER_DB}"><div class="level"></div></div>` +
      `<button type="button" class="mute" aria-pressed="false" aria-label="Mute channel ${c + 1}"` +
      ` aria-keyshortcuts="${c + 1}" title="Mute (key ${c + 1})">M</button>` +
      `<button type="button" class="solo" aria-pressed="false" aria-label="Solo channel ${c + 1}">S</button>`;
    cell.querySelector('.mute').addEventListener('click', () => setMask(state.mask ^ (1 << c)));
    // Solo: that channel alone; again, all nine.
    cell.querySelector('.solo').addEventListener('click',
      () => setMask(state.mask === 1 << c ? ALL_CHANNELS : 1 << c));
    cells.push(cell);
  }
  ui.channels.replaceChildren(...cells);
}

// The channels heard, shown on the buttons, the meters (a muted channel's
// meter still moves, dimmed) and the pattern view's columns, and sent to
// the worklet.
function setMask(mask) {
  state.mask = mask;
  ui.channels.querySelectorAll('.channel').forEach((cell, c) => {
    const heard = (mask & (1 << c)) !== 0;
    cell.classList.toggle('muted', !heard);
    for (const row of ui.pattern.rows) row.cells[c + 1]?.classList.toggle('muted', !heard);
    cell.querySelector('.mute').setAttribute('aria-pressed', String(!heard));
    cell.querySelector('.solo').setAttribute('aria-pressed', String(mask === 1 << c));
    cell.querySelector('.meter').setAttribute('aria-label', `Channel ${c + 1} level${heard ? '' : ' (muted)'}`);
  });
  send({ type: 'mask', mask });
}

function stereoWidth() {
  return Number(ui.width.value);
}

function showWidth() {
  const width = stereoWidth();
  ui.widthValue.textContent = width === 0 ? 'mono' : `${width}%`;
}

function drawMeters(peaks, seconds) {
  const cells = ui.channels.children;
  for (let c = 0; c < CHANNELS; c++) {
    const fallen = state.meters[c] - METER_FALL_DB * seconds;
    const peak = peaks ? peaks[c] : 0;
    const db = peak > 0 ? Math.max(-METER_DB, Math.min(0, 20 * Math.log10(peak / METER_FULL))) : -METER_DB;
    state.meters[c] = Math.max(fallen, db, -METER_DB);
    const fraction = (state.meters[c] + METER_DB) / METER_DB;
    const meter = cells[c].firstElementChild.nextElementSibling;
    meter.firstElementChild.style.transform = `scaleY(${fraction.toFixed(3)})`;
    meter.setAttribute('aria-valuenow', state.meters[c].toFixed(0));
  }
}

// ---- the place and the pattern view ----

function drawPlace(place) {
  if (state.song?.info.format !== 'kob' || !place) {
    ui.place.textContent = '';
    return;
  }
  ui.place.textContent = `order ${place.order}/${state.song.info.orderCount} · pattern ${place.pattern} · ` +
    `line ${place.line} · speed ${place.speed}`;
  drawPattern(place);
}

function buildPattern(song) {
  const shown = song.info.format === 'kob';
  ui.patternBox.hidden = !shown;
  if (!shown) return;
  const head = document.createElement('tr');
  head.innerHTML = '<th scope="col">line</th>' +
    Array.from({ length: CHANNELS }, (_, c) => `<th scope="col">${c + 1}</th>`).join('');
  ui.pattern.tHead.replaceChildren(head);
  const rows = [];
  for (let i = -PATTERN_CONTEXT; i <= PATTERN_CONTEXT; i++) {
    const row = document.createElement('tr');
    if (i === 0) row.className = 'now';
    row.innerHTML = '<td class="line"></td>' + '<td></td>'.repeat(CHANNELS);
    rows.push(row);
  }
  ui.pattern.tBodies[0].replaceChildren(...rows);
}

// A note of a block: the twelve run from C sharp up to the C above, which
// is shown in the next octave.
const NOTE_NAMES = ['C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-', 'C-'];
const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, '0');

// An event as "note instrument effect": "C#4 01 A03", "off ·· ···".
function eventText(event) {
  if (!event) return '';
  let note = '···';
  if (event.note === 15) note = 'off';
  else if (event.note >= 1 && event.note <= 12) note = NOTE_NAMES[event.note - 1] + (event.octave + (event.note === 12 ? 1 : 0));
  else if (event.note !== 0) note = `?${event.note}`;
  const instrument = event.instrument ? String(event.instrument).padStart(2, '0') : '··';
  const effect = event.effect ? hex(event.effect, 1) + hex(event.param, 2) : '···';
  return `${note} ${instrument} ${effect}`;
}

// The line's event for each channel (the last one where a channel has two).
function lineByChannel(events) {
  const cells = new Array(CHANNELS).fill(null);
  for (const event of events) if (event.channel < CHANNELS) cells[event.channel] = event;
  return cells;
}

function drawPattern(place) {
  const song = state.song;
  if (ui.patternBox.hidden) return;
  const key = `${place.order}:${place.line}`;
  if (state.shownLine === key) return;
  state.shownLine = key;
  const rows = ui.pattern.tBodies[0].rows;
  for (let i = 0; i < rows.length; i++) {
    const line = place.line + i - PATTERN_CONTEXT;
    const cells = rows[i].cells;
    const events = line >= 0 && line < 64 ? lineByChannel(song.patternLine(place.pattern, line)) : null;
    cells[0].textContent = events ? String(line).padStart(2, '0') : '';
    for (let c = 0; c < CHANNELS; c++) {
      const text = events ? eventText(events[c]) : '';
      cells[c + 1].textContent = text || (events ? '··· ·· ···' : '');
      cells[c + 1].classList.toggle('empty', !text);
    }
  }
}

// ---- drawing ----

function draw(now) {
  requestAnimationFrame(draw);
  const seconds = state.lastDraw ? Math.min(0.25, (now - state.lastDraw) / 1000) : 0;
  state.lastDraw = now;
  if (!state.song) return;
  const { report, position } = heard();
  state.lastPosition = position;
  const { at, pass } = inPass(position);
  if (!state.seeking) ui.seek.value = String(at);
  const total = state.song.info.songSamples;
  ui.time.textContent = `${formatTime(at)} / ${formatTime(total)}` + (pass > 0 ? ` (loop ${pass})` : '');
  const live = report && report.playing;
  drawMeters(live ? report.peaks : null, seconds);
  if (report) drawPlace(report.place);
}

function isPlaying() {
  return !!(state.song && state.wantPlay && !state.ended && state.context?.state === 'running');
}

function updatePlayButton() {
  const playing = isPlaying();
  ui.play.textContent = playing ? '❚❚' : '▶';
  ui.play.setAttribute('aria-label', playing ? 'Pause (Space)' : 'Play (Space)');
  if (playing) notice('');
}

// ---- controls ----

async function togglePlay() {
  if (!state.song) return;
  await ensureAudio();
  if (isPlaying()) {
    state.wantPlay = false;
    send({ type: 'pause' });
  } else {
    state.wantPlay = true;
    state.ended = false;
    send({ type: 'play' });
    await startContext();
  }
  updatePlayButton();
}

function seekTo(sample) {
  if (!state.song) return;
  const end = state.song.duration >= 0 ? state.song.duration : Number.MAX_SAFE_INTEGER;
  const target = Math.max(0, Math.min(Math.round(sample), end));
  state.ended = false;
  state.reports = [];
  state.lastPosition = target;
  send({ type: 'seek', sample: target, epoch: ++state.epoch });
  if (state.wantPlay) send({ type: 'play' });
  updatePlayButton();
}

function saveWav() {
  if (!state.song) return;
  const worker = new Worker(new URL('./save-worker.js', import.meta.url), { type: 'module' });
  const name = state.name.replace(/\.[^.]*$/, '') || 'korvo';
  ui.save.disabled = true;
  ui.saveProgress.hidden = false;
  ui.saveProgress.value = 0;
  worker.onmessage = ({ data }) => {
    if (data.type === 'progress') {
      ui.saveProgress.value = data.total > 0 ? data.done / data.total : 0;
      return;
    }
    worker.terminate();
    ui.save.disabled = false;
    ui.saveProgress.hidden = true;
    if (data.type === 'error') {
      showError(state.name, data.message);
      return;
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(data.blob);
    link.download = `${name}.wav`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  };
  worker.postMessage({ module: state.module, bytes: state.bytes, mask: state.mask, width: stereoWidth() });
}

function wireControls() {
  ui.file.addEventListener('change', () => {
    openFile(ui.file.files[0]);
    ui.file.value = '';
  });
  ui.play.addEventListener('click', togglePlay);
  ui.seek.addEventListener('input', () => { state.seeking = true; });
  ui.seek.addEventListener('change', () => {
    state.seeking = false;
    seekTo(Number(ui.seek.value));
  });
  ui.seek.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    event.preventDefault();
    event.stopPropagation();
    seekTo(state.lastPosition + (event.key === 'ArrowRight' ? SEEK_STEP : -SEEK_STEP));
  });
  ui.loop.addEventListener('change', () => {
    if (!state.song) return;
    const repeat = ui.loop.checked ? -1 : 0;
    state.song.repeat = repeat;
    send({ type: 'repeat', repeat });
  });
  ui.volume.addEventListener('input', () => {
    if (state.gain) state.gain.gain.setTargetAtTime(volume(), state.context.currentTime, 0.01);
  });
  ui.width.addEventListener('input', () => {
    showWidth();
    send({ type: 'width', width: stereoWidth() });
  });
  ui.save.addEventListener('click', saveWav);

  document.addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const target = event.target;
    const control = target.closest?.('button, a, select, textarea, input:not([type="range"])');
    if (event.key === ' ' && !control) {
      event.preventDefault();
      togglePlay();
    } else if ((event.key === 'ArrowLeft' || event.key === 'ArrowRight') && !control && target.type !== 'range') {
      event.preventDefault();
      seekTo(state.lastPosition + (event.key === 'ArrowRight' ? SEEK_STEP : -SEEK_STEP));
    } else if (/^[0-9]$/.test(event.key) && !control) {
      // As in the korvo program: 1-9 mute or unmute a channel, 0 all heard.
      event.preventDefault();
      const c = Number(event.key) - 1;
      setMask(c < 0 ? ALL_CHANNELS : state.mask ^ (1 << c));
    }
  });

  const zone = document.body;
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    ui.drop.classList.add('dragging');
  });
  zone.addEventListener('dragleave', () => ui.drop.classList.remove('dragging'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    ui.drop.classList.remove('dragging');
    openFile(event.dataTransfer.files[0]);
  });
}

// For scripts and tests: what is heard now.
window.korvoPlayer = {
  get position() { return state.song ? (state.lastPosition = heard().position) : 0; },
  get playing() { return isPlaying(); },
};

async function main() {
  wireControls();
  try {
    state.module = await compile(new URL('./korvo.wasm', import.meta.url));
    state.korvo = await load(state.module);
  } catch (error) {
    showError('korvo.wasm', error.message);
    return;
  }
  ui.version.textContent = state.korvo.version;
  buildChannels();
  showWidth();
  requestAnimationFrame(draw);
  const path = new URLSearchParams(location.search).get('url');
  if (path) await openUrl(path);
}

main();
