// The page in Chromium, used as a listener uses it: a file picked through
// its input plays through the AudioWorklet, and the samples the worklet
// gave the output from the start are korvo-render's; a refused file shows
// the library's line and a good one plays after it; Space, the arrow keys
// and the loop toggle do what they say; ?url= opens a file of the site;
// "Save WAV" saves korvo-render's samples; mute, solo and the stereo width
// change what the worklet plays from the click on, as the native library
// renders the song with those settings. Screenshots of the page while it
// plays (also with a channel muted, in stereo) go to the test logs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import {
  browser, channelsRender, examples, int16, logsDir, nativeRefusal, nativeRender, npmDir, openPage, scratch, serve,
} from './support.mjs';

const RATE = 44100;
const ALL = 0x1ff; // the channel mask with all nine heard

// Runs in the page before its scripts: every AudioWorkletNode named "korvo"
// also feeds a recorder of the test's own, which hands the samples it
// receives (before the volume), left and right, to window.korvoTap as
// 16-bit integers. The page is not changed: the recorder hangs off the
// node the page makes.
function installTap() {
  const recorder = `registerProcessor('korvo-tap', class extends AudioWorkletProcessor {
    constructor() { super(); this.parts = []; this.count = 0; }
    process(inputs) {
      const part = [new Int16Array(128), new Int16Array(128)];
      inputs[0].forEach((input, side) => {
        for (let i = 0; i < 128; i++) part[side][i] = Math.round(input[i] * 32768);
      });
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
      const tap = new Node(context, 'korvo-tap', { numberOfInputs: 1, numberOfOutputs: 1, channelCount: 2,
        channelCountMode: 'explicit', channelInterpretation: 'discrete', outputChannelCount: [1] });
      tap.port.onmessage = (event) => window.korvoTap.push(...event.data);
      this.connect(tap);
      tap.connect(context.destination);
    }
  };
}

// The tapped output so far: { left, right }.
async function tapped(page) {
  const sides = await page.evaluate(() => [0, 1].map((side) => {
    const parts = window.korvoTap;
    const all = new Int16Array(parts.length * 128);
    parts.forEach((part, i) => all.set(part[side], i * 128));
    return Array.from(all);
  }));
  const [left, right] = sides.map((values) => Int16Array.from(values));
  return { left, right };
}

function firstSound(samples) {
  const i = samples.findIndex((s) => s !== 0);
  return i < 0 ? samples.length : i;
}

async function waitForPosition(page, samples, timeout = 20000) {
  await page.waitForFunction((target) => window.korvoPlayer.playing && window.korvoPlayer.position >= target,
    samples, { timeout });
}

// Follows the tapped output through the references of what should be heard,
// one after the other: the output stays on a reference as long as it is
// that reference, sample for sample, and the first frame where it is not
// must be the next reference's. Each reference is { left, right } of song
// samples; `offset` is the tap's index of the song's sample 0. Gives where
// each reference took over (in song samples) and where the tap ended.
function followReferences({ left, right }, offset, references) {
  const starts = [];
  let k = 0;
  let i = offset;
  const matches = (ref, at) => left[at] === ref.left[at - offset] && right[at] === ref.right[at - offset];
  for (; i < left.length && i - offset < references[0].left.length; i++) {
    if (matches(references[k], i)) continue;
    k++;
    if (k >= references.length || !matches(references[k], i)) {
      const shown = k < references.length ? references[k].name : 'none left';
      throw new Error(`at sample ${i - offset} the output is neither ${references[k - 1].name} nor ${shown}` +
        ` (${left[i]} ${right[i]})`);
    }
    starts.push(i - offset);
  }
  return { starts, end: i - offset };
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
    // The oracle is the npm folder's korvo.js (the same file): Node 18 reads a
    // .js file outside a "type": "module" package, as build/web is, as CommonJS.
    const { load } = await import(pathToFileURL(join(npmDir, 'korvo.js')).href);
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

    const { left: heard, right } = await tapped(page);
    assert.ok(heard.every((s, i) => s === right[i]), 'at width 0 both sides are the mono samples');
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

  // Mute and solo by clicks and by the keyboard, the stereo width by its
  // slider's keys, then the channel keys 3 and 0: the worklet's output goes
  // from one of the native library's renders to the next at each change,
  // never anything else; the buttons and the meters show which channels
  // are heard.
  test('mute, solo and the stereo width change the sound from the click on', async () => {
    const { page, problems, context } = await fresh(`?url=examples/${basename(examples[1])}`);
    const position = () => page.evaluate(() => window.korvoPlayer.position);
    const onward = async (seconds) => waitForPosition(page, (await position()) + seconds * RATE);
    const cell = (c) => `#channels .channel:nth-child(${c})`;
    await waitForPosition(page, RATE);

    await page.click(`${cell(4)} .solo`);
    await onward(1);
    const soloed = await page.evaluate(() => Array.from(document.querySelectorAll('#channels .channel'), (c) => ({
      muted: c.classList.contains('muted'), solo: c.querySelector('.solo').getAttribute('aria-pressed'),
      label: c.querySelector('.meter').getAttribute('aria-label'),
    })));
    soloed.forEach((shown, i) => {
      assert.equal(shown.muted, i !== 3, `channel ${i + 1} marked`);
      assert.equal(shown.solo, String(i === 3));
      assert.equal(shown.label, `Channel ${i + 1} level${i === 3 ? '' : ' (muted)'}`);
    });
    await page.click(`${cell(4)} .solo`); // again: all nine
    await onward(1);
    assert.equal(await page.locator('#channels .channel.muted').count(), 0);
    await page.focus(`${cell(2)} .mute`);
    await page.keyboard.press('Enter');
    await onward(1);
    assert.equal(await page.getAttribute(`${cell(2)} .mute`, 'aria-pressed'), 'true');
    assert.deepEqual(await page.$$eval('#channels .channel.muted .number', (n) => n.map((e) => e.textContent)), ['2']);
    const dimmed = await page.$$eval('#pattern tr', (rows) => rows.map((row) =>
      Array.from(row.cells, (cell, i) => (cell.classList.contains('muted') ? i : -1)).filter((i) => i >= 0).join()));
    assert.ok(dimmed.length > 10 && dimmed.every((cells) => cells === '2'), `the pattern's dimmed columns: ${dimmed}`);
    await page.focus('#width');
    await page.keyboard.press('End');
    await onward(1);
    assert.equal(await page.textContent('#width-value'), '100%');
    await page.screenshot({ path: join(logsDir, 'web-channels.png'), fullPage: true });
    await page.keyboard.press('Home');
    await onward(1);
    assert.equal(await page.textContent('#width-value'), 'mono');
    // The korvo program's keys: 3 mutes channel 3, 0 gives all nine back.
    await page.keyboard.press('3');
    await onward(1);
    assert.equal(await page.getAttribute(`${cell(3)} .mute`, 'aria-pressed'), 'true');
    await page.keyboard.press('0');
    await onward(1);
    assert.equal(await page.locator('#channels .channel.muted').count(), 0);

    const tap = await tapped(page);
    const file = examples[1];
    const count = 60 * RATE;
    const mono = (name, mask = ALL) => {
      const samples = int16(channelsRender(file, { count, mask }));
      return { name, left: samples, right: samples };
    };
    const stereo = (name, mask) => {
      const frames = int16(channelsRender(file, { count, mask, width: 100 }));
      return { name, left: frames.filter((_, i) => i % 2 === 0), right: frames.filter((_, i) => i % 2 === 1) };
    };
    const all = mono('all');
    const references = [all, mono('solo 4', 0b1000), all, mono('mute 2', ALL & ~0b10),
      stereo('stereo, mute 2', ALL & ~0b10), mono('mute 2 again', ALL & ~0b10), mono('mute 2, 3', ALL & ~0b110),
      { ...all, name: 'all again' }];
    const offset = firstSound(tap.left) - firstSound(all.left);
    assert.ok(offset >= 0, 'the output began before the song');
    const { starts, end } = followReferences(tap, offset, references);
    assert.equal(starts.length, references.length - 1, `the changes were heard at ${starts} of ${end}`);
    const lengths = [...starts, end].map((at, i) => at - (i > 0 ? starts[i - 1] : 0));
    assert.ok(lengths.every((n) => n > RATE / 2), `what each setting was heard for: ${lengths}`);
    const panned = references[4];
    const sides = Array.from({ length: lengths[4] }, (_, n) => starts[3] + n)
      .filter((n) => panned.left[n] !== panned.right[n]).length;
    assert.ok(sides > RATE / 4, `left and right differed in ${sides} samples at width 100`);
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

  // As heard: the channels heard and the stereo width (mono at width 0).
  test('"Save WAV" saves the song once through as heard, the library\'s samples', async () => {
    const { page, problems, context } = await fresh(`?url=examples/${basename(examples[1])}`);
    await page.waitForSelector('#song:not([hidden])');
    const cases = [
      { what: 'as it is', channels: 1, reference: () => nativeRender(examples[1]) },
      { what: 'solo 3, stereo 60', solo: 3, width: 60, channels: 2,
        reference: () => channelsRender(examples[1], { mask: 0b100, width: 60 }) },
    ];
    for (const { what, solo, width, channels, reference: render } of cases) {
      if (solo) await page.click(`#channels .channel:nth-child(${solo}) .solo`);
      if (width) {
        await page.$eval('#width', (slider, value) => {
          slider.value = String(value);
          slider.dispatchEvent(new Event('input', { bubbles: true }));
        }, width);
      }
      const [download] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }), page.click('#save')]);
      assert.equal(download.suggestedFilename(), 'greensleeves.wav');
      const path = join(scratch('wav'), 'saved.wav');
      await download.saveAs(path);
      const wav = readFileSync(path);
      assert.equal(wav.toString('latin1', 0, 4), 'RIFF');
      assert.equal(wav.toString('latin1', 8, 16), 'WAVEfmt ');
      assert.equal(wav.readUInt16LE(22), channels, `${what}: channels`);
      assert.equal(wav.readUInt32LE(24), RATE);
      assert.equal(wav.readUInt32LE(28), RATE * 2 * channels);
      assert.equal(wav.readUInt16LE(32), 2 * channels);
      assert.equal(wav.readUInt16LE(34), 16);
      assert.equal(wav.toString('latin1', 36, 40), 'data');
      const reference = render();
      assert.equal(wav.readUInt32LE(40), reference.length, what);
      assert.ok(wav.subarray(44).equals(reference), `${what}: the saved samples are the library's`);
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
});
