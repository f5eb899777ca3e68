// The page in Chromium, used as a listener uses it: a file picked through
// its input plays through the AudioWorklet, and the samples the worklet
// gave the output from the start are korvo-render's; a refused file shows
// the library's line and a good one plays after it; Space, the arrow keys
// and the loop toggle do what they say; ?url= opens a file of the site;
// "Save WAV" saves korvo-render's samples. A screenshot of the page while
// it plays goes to the test logs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  browser, examples, int16, logsDir, nativeRefusal, nativeRender, openPage, scratch, serve, webDir,
} from './support.mjs';

const RATE = 44100;

// Runs in the page before its scripts: every AudioWorkletNode named "korvo"
// also feeds a recorder of the test's own, which hands the samples it
// receives (before the volume) to window.korvoTap as 16-bit integers. The
// page is not changed: the recorder hangs off the node the page makes.
function installTap() {
  const recorder = `registerProcessor('korvo-tap', class extends AudioWorkletProcessor {
    constructor() { super(); this.parts = []; this.count = 0; }
    process(inputs) {
      const input = inputs[0][0];
      const part = new Int16Array(128);
      if (input) for (let i = 0; i < 128; i++) part[i] = Math.round(input[i] * 32768);
      this.parts.push(part);
      if (++this.count % 16 === 0) { this.port.postMessage(this.parts); this.parts = []; }
      return true;
    }
  });`;
  const recorderUrl = URL.createObjectURL(new Blob([recorder], { type: 'text/javascript' }));
  window.korvoTap = [];
  const addModule = AudioWorklet.prototype.addModule;
  AudioWorklet.prototype.addModule = async function (url, options) {
    await addModule.call(this, url, options);
    await addModule.call(this, recorderUrl);
  };
  const Node = window.AudioWorkletNode;
  window.AudioWorkletNode = class extends Node {
    constructor(context, name, options) {
      super(context, name, options);
      if (name !== 'korvo') return;
      const tap = new Node(context, 'korvo-tap', { numberOfInputs: 1, numberOfOutputs: 1, channelCount: 1,
        channelCountMode: 'explicit', outputChannelCount: [1] });
      tap.port.onmessage = (event) => window.korvoTap.push(...event.data);
      this.connect(tap);
      tap.connect(context.destination);
    }
  };
}

async function tapped(page) {
  const values = await page.evaluate(() => {
    const parts = window.korvoTap;
    const all = new Int16Array(parts.length * 128);
    parts.forEach((part, i) => all.set(part, i * 128));
    return Array.from(all);
  });
  return Int16Array.from(values);
}

function firstSound(samples) {
  const i = samples.findIndex((s) => s !== 0);
  return i < 0 ? samples.length : i;
}

async function waitForPosition(page, samples, timeout = 20000) {
  await page.waitForFunction((target) => window.korvoPlayer.playing && window.korvoPlayer.position >= target,
    samples, { timeout });
}

describe('the page in Chromium', () => {
  let server;
  let chrome;
  before(async () => {
    server = await serve();
    chrome = await browser();
    mkdirSync(logsDir, { recursive: true });
  });
  after(async () => {
    await chrome?.close();
    server?.close();
  });

  async function fresh(query = '') {
    const context = await chrome.newContext({ acceptDownloads: true, viewport: { width: 900, height: 900 } });
    await context.addInitScript(installTap);
    const { page, problems } = await openPage(context, `${server.url}index.html${query}`);
    return { page, problems, context };
  }

  test('a picked file plays: the worklet gives korvo-render\'s samples from the start', async () => {
    const { page, problems, context } = await fresh();
    const example = examples[0];
    await page.setInputFiles('#file', example);
    const before = await (async () => {
      await waitForPosition(page, RATE / 2);
      return page.evaluate(() => window.korvoPlayer.position);
    })();
    await waitForPosition(page, before + 2 * RATE);
    await page.screenshot({ path: join(logsDir, 'web-playing.png'), fullPage: true });
    assert.equal(await page.textContent('#title'), 'Canon in D - Johann Pachelbel, arranged for korvo');
    assert.equal(await page.getAttribute('#play', 'aria-label'), 'Pause (Space)');

    // What the page shows is what is heard: the line shown (drawn at the
    // last frame, from the worklet's report that covers the frame heard)
    // is the library's place a little before the position heard, or at it;
    // the pattern view marks it; the meters move.
    const { load } = await import(pathToFileURL(join(webDir, 'korvo.js')).href);
    const korvo = await load();
    const oracle = korvo.open(readFileSync(example));
    for (let i = 0; i < 3; i++) {
      await page.waitForTimeout(300);
      const shown = await page.evaluate(() => ({
        position: window.korvoPlayer.position,
        place: document.getElementById('place').textContent,
        now: document.querySelector('#pattern tr.now td.line').textContent,
        meters: Array.from(document.querySelectorAll('.meter'), (m) => Number(m.getAttribute('aria-valuenow'))),
      }));
      const candidates = [shown.position - 2000, shown.position].map((p) => {
        oracle.seek(Math.max(0, p));
        const { order, pattern, line, speed } = oracle.place;
        return `order ${order}/12 · pattern ${pattern} · line ${line} · speed ${speed}`;
      });
      assert.ok(candidates.includes(shown.place), `shown "${shown.place}" at ${shown.position}, heard ${candidates}`);
      assert.equal(Number(shown.now), Number(/line (\d+)/.exec(shown.place)[1]));
      assert.ok(Math.max(...shown.meters) > -48, `meters ${shown.meters}`);
    }
    oracle.close();

    const heard = await tapped(page);
    const reference = int16(nativeRender(example));
    // The output is silent until the song's first samples come (the song
    // itself begins with a tick of silence); from its first sound on, what
    // the worklet gave is the song, sample for sample.
    const offset = firstSound(heard) - firstSound(reference);
    assert.ok(offset >= 0, 'the output began before the song');
    const played = heard.subarray(offset);
    assert.ok(played.length > 2 * RATE, `only ${played.length} samples were tapped`);
    const expected = reference.subarray(0, played.length);
    const mismatch = played.findIndex((s, i) => s !== expected[i]);
    assert.equal(mismatch, -1, `the worklet's sample ${mismatch} is ${played[mismatch]}, korvo-render's ${expected[mismatch]}`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('a refused file shows the library\'s line, and a good file plays after it', async () => {
    const { page, problems, context } = await fresh();
    const broken = readFileSync(examples[1]).subarray(0, 60);
    await page.setInputFiles('#file', { name: 'broken.kob', mimeType: 'application/octet-stream', buffer: broken });
    await page.waitForSelector('#error:not([hidden])');
    const line = await page.textContent('#error-line');
    assert.ok(line.length > 0 && nativeRefusal(broken, 'broken.kob').endsWith(`: ${line}`), line);
    assert.equal(await page.textContent('#error-file'), 'broken.kob:');
    assert.equal(await page.isVisible('#song'), false);

    await page.setInputFiles('#file', examples[1]);
    await waitForPosition(page, RATE / 2);
    assert.equal(await page.isVisible('#error'), false);
    assert.equal(await page.isVisible('#song'), true);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('Space pauses and plays, the arrow keys seek 5 seconds, the loop toggle sets the repeat', async () => {
    const { page, problems, context } = await fresh(`?url=examples/${basename(examples[2])}`);
    await waitForPosition(page, RATE / 2);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => !window.korvoPlayer.playing);
    const paused = await page.evaluate(() => window.korvoPlayer.position);
    await page.waitForTimeout(500);
    // Paused, nothing more is heard (the output's last queued samples aside).
    const still = await page.evaluate(() => window.korvoPlayer.position);
    assert.ok(still - paused < 0.3 * RATE, `the position moved from ${paused} to ${still} while paused`);

    await page.keyboard.press('ArrowRight');
    await page.waitForFunction((p) => window.korvoPlayer.position >= p, still + 5 * RATE);
    const ahead = await page.evaluate(() => window.korvoPlayer.position);
    assert.equal(ahead, still + 5 * RATE, 'a seek while paused lands on its sample');
    await page.focus('#seek');
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction((p) => window.korvoPlayer.position === p, ahead - 5 * RATE);

    await page.keyboard.press('Space');
    await waitForPosition(page, ahead - 5 * RATE + RATE / 2);
    await page.check('#loop');
    assert.equal(await page.evaluate(() => window.korvoPlayer.playing), true);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('?url= refuses files of other sites and files that are not there', async () => {
    for (const [query, line] of [['?url=http://example.invalid/song.kob', /^only files from this site/],
      ['?url=examples/missing.kob', /^cannot be fetched: 404/]]) {
      const { page, context } = await fresh(query);
      await page.waitForSelector('#error:not([hidden])');
      assert.match(await page.textContent('#error-line'), line, query);
      await context.close();
    }
  });

  test('a file dropped on the page plays', async () => {
    const { page, problems, context } = await fresh();
    const bytes = Array.from(readFileSync(examples[2]));
    await page.evaluate((data) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(data)], 'dropped.kob'));
      document.body.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, bytes);
    await waitForPosition(page, RATE / 2);
    assert.match(await page.textContent('#details'), /dropped\.kob/);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('"Save WAV" saves the song once through, korvo-render\'s samples', async () => {
    const { page, problems, context } = await fresh(`?url=examples/${basename(examples[1])}`);
    await page.waitForSelector('#song:not([hidden])');
    const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }), page.click('#save')]);
    assert.equal(download.suggestedFilename(), 'greensleeves.wav');
    const path = join(scratch('wav'), 'saved.wav');
    await download.saveAs(path);
    const wav = readFileSync(path);
    assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
    assert.equal(wav.toString('latin1', 8, 16), 'WAVEfmt ');
    assert.equal(wav.readUInt16LE(22), 1, 'one channel');
    assert.equal(wav.readUInt32LE(24), RATE);
    assert.equal(wav.readUInt16LE(34), 16);
    assert.equal(wav.toString('latin1', 36, 40), 'data');
    const reference = nativeRender(examples[1]);
    assert.equal(wav.readUInt32LE(40), reference.length);
    assert.ok(wav.subarray(44).equals(reference), 'the saved samples are korvo-render\'s');
    assert.deepEqual(problems, []);
    await context.close();
  });
});
