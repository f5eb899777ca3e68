// korvo.js's channel calls in Chromium: the channel mask, the stereo width
// and the pans render exactly what the native library renders with the
// same settings, however the calls cut the stream, also when the settings
// change mid-song and across a seek; the stems add up to the mix; bad
// arguments throw and change nothing.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  channelsRender, examples, fixturePage, int16, nativeRender, readBytes, scratch, sha256, worstSongs,
} from './support.mjs';

const ALL = 0x1ff;
const SIZES = [1, 127, 128, 4096, 3, 65536, 1000];

// Runs in the page: opens the fixture at `url` and runs `steps` on one song
// in order. A step sets any of mask, width and pans, seeks, or renders
// `count` samples (frames) of a kind through calls of the sizes given,
// giving the hash of what it rendered; stems give the hash of their sums
// clipped to 16 bits and each channel's loudest part.
async function runInPage({ url, steps }) {
  const { load } = await import('./korvo.js');
  const korvo = await load();
  const song = korvo.open(new Uint8Array(await (await fetch(url)).arrayBuffer()));
  const hex = async (values) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', values)),
    (b) => b.toString(16).padStart(2, '0')).join('');
  const width = { mono: 1, stereo: 2, stereoInto: 2, stems: 9 };
  const renders = {
    mono: (n) => song.render(n),
    stereo: (n) => song.renderStereo(n),
    stems: (n) => song.renderStems(n),
    // Two planes, interleaved again here.
    stereoInto: (n) => {
      const left = new Int16Array(n);
      const right = new Int16Array(n);
      const got = song.renderStereoInto(left, right);
      const frames = new Int16Array(2 * got);
      for (let i = 0; i < got; i++) [frames[2 * i], frames[2 * i + 1]] = [left[i], right[i]];
      return frames;
    },
  };
  const out = [];
  for (const step of steps) {
    if ('mask' in step) song.channelMask = step.mask;
    if ('width' in step) song.stereoWidth = step.width;
    step.pans?.forEach((pan, c) => song.setPan(c, pan));
    if ('seek' in step) song.seek(step.seek);
    if (!step.render) continue;
    const values = width[step.render];
    const all = new (step.render === 'stems' ? Int32Array : Int16Array)(step.count * values);
    for (let i = 0, at = 0; at < all.length; i++) {
      const size = Math.min(step.sizes[i % step.sizes.length], (all.length - at) / values);
      const part = renders[step.render](size);
      if (part.length !== size * values) throw new Error(`${step.render}(${size}) gave ${part.length} values`);
      all.set(part, at);
      at += part.length;
    }
    if (step.render !== 'stems') {
      out.push({ hash: await hex(all), mask: song.channelMask, width: song.stereoWidth });
      continue;
    }
    const mix = new Int16Array(step.count);
    const loudest = new Array(9).fill(0);
    for (let n = 0; n < step.count; n++) {
      let sum = 0;
      for (let c = 0; c < 9; c++) {
        const part = all[9 * n + c];
        sum += part;
        loudest[c] = Math.max(loudest[c], Math.abs(part));
      }
      mix[n] = Math.max(-32768, Math.min(32767, sum));
    }
    out.push({ hash: await hex(mix), loudest });
  }
  song.close();
  return out;
}

// Left and right frames of two mono streams (s16le), as the stereo
// renders write them.
function interleave(left, right) {
  const l = int16(left);
  const r = int16(right);
  const frames = new Int16Array(2 * l.length);
  for (let i = 0; i < l.length; i++) [frames[2 * i], frames[2 * i + 1]] = [l[i], r[i]];
  return Buffer.from(frames.buffer);
}

const MONO = 2; // bytes a sample
const STEREO = 4; // bytes a frame
const part = (bytes, from, to, size) => bytes.subarray(from * size, to * size);

describe('korvo.js channels in Chromium', () => {
  let page;
  let problems;
  let fixtures;
  let close;
  before(async () => {
    ({ page, problems, fixtures, close } = await fixturePage());
  });
  after(async () => close?.());

  async function run(name, bytes, steps) {
    fixtures.set(name, bytes);
    return page.evaluate(runInPage, { url: `fixture/${name}`, steps });
  }

  // Mute, solo and stereo against the native library: a module, and a log
  // that plays the rhythm section (its drums on channels 7 to 9).
  const songs = [
    ['a module', () => examples[0], 'canon.kob'],
    ['a rhythm log', () => join(worstSongs(scratch('worst')), 'worst-rhythm.vgm'), 'rhythm.vgm'],
  ];
  const cases = [
    { what: 'mute 2,5', mask: ALL & ~0b10010, render: 'mono' },
    { what: 'solo 3', mask: 0b100, render: 'mono' },
    { what: 'solo 1,7,9', mask: 0b101000001, render: 'mono' },
    { what: 'solo 8', mask: 0b10000000, render: 'mono' },
    { what: 'stereo', render: 'stereo' },
    { what: 'stereo 35, mute 1,8', mask: ALL & ~0b10000001, width: 35, render: 'stereoInto' },
    { what: 'stereo 0', width: 0, render: 'stereo' },
  ];
  for (const [what, file, name] of songs) {
    test(`${what}: mute, solo and stereo render as the native library's`, async () => {
      const path = file();
      const count = 25 * 44100 + 17; // every channel of both has sounded by then
      const steps = cases.map(({ mask = ALL, width = 100, render }) => ({ seek: 0, mask, width, render, count, sizes: SIZES }));
      const got = await run(name, readBytes(path), steps);
      const mono = nativeRender(path, '--samples', String(count));
      cases.forEach(({ what: setting, mask = ALL, width = 100, render }, i) => {
        const want = channelsRender(path, { count, mask, width: render === 'mono' ? -1 : width });
        assert.equal(got[i].hash, sha256(want), `${name} ${setting}`);
        assert.ok(!want.equals(render === 'mono' ? mono : interleave(mono, mono)) || width === 0,
          `${name} ${setting} is the plain render: the case shows nothing`);
      });
      // Width 0 is the mono samples on both sides.
      assert.equal(got[cases.length - 1].hash, sha256(interleave(mono, mono)));
    });
  }

  // Settings changed between two renders take effect from there on, a
  // channel unmuted sounds as if never muted, and a seek keeps them.
  test('a mask and a width changed mid-song, and kept across a seek', async () => {
    const file = examples[1];
    const total = 20 * 44100;
    const ref = (settings) => channelsRender(file, { count: total, ...settings });
    const all = ref();
    const solo4 = ref({ mask: 0b1000 });
    const muted = ref({ mask: ALL & ~0b11 });
    const stereo = ref({ width: 100 });
    const narrow = ref({ mask: ALL & ~0b11, width: 20 });
    const [a, b, c, back, ahead] = [100003, 250000, 377777, 50001, 700000];
    const got = await run('mid.kob', readBytes(file), [
      { mask: 0b1000, render: 'mono', count: a, sizes: [4096, 77] },
      { mask: ALL, render: 'mono', count: b - a, sizes: [128] },
      { mask: ALL & ~0b11, render: 'mono', count: c - b, sizes: [999, 1] },
      { seek: back, render: 'mono', count: 60000, sizes: [128] },
      { seek: ahead, render: 'mono', count: 60000, sizes: [5000] },
      { seek: 0, mask: ALL, width: 100, render: 'stereo', count: a, sizes: [128] },
      { mask: ALL & ~0b11, width: 20, render: 'stereo', count: b - a, sizes: [333] },
      { seek: back, render: 'stereoInto', count: 60000, sizes: [128] },
    ]);
    const expected = [
      part(solo4, 0, a, MONO), part(all, a, b, MONO), part(muted, b, c, MONO),
      part(muted, back, back + 60000, MONO), part(muted, ahead, ahead + 60000, MONO),
      part(stereo, 0, a, STEREO), part(narrow, a, b, STEREO), part(narrow, back, back + 60000, STEREO),
    ];
    expected.forEach((want, i) => assert.equal(got[i].hash, sha256(want), `step ${i}`));
    assert.deepEqual(got.slice(3, 5).map((g) => g.mask), [ALL & ~0b11, ALL & ~0b11], 'the mask after a seek');
    assert.equal(got[7].width, 20, 'the width after a seek');
  });

  // The pans against the law's plain cases: every pan centred gives the
  // mono samples on both sides at full width; a channel heard alone and
  // panned hard left is on the left alone. Stems: the nine parts add up
  // to the mix, and a channel left out is 0.
  test('pans at their plain cases, and stems that add up to the mix', async () => {
    const file = examples[1];
    const count = 8 * 44100;
    const mono = nativeRender(file, '--samples', String(count));
    const solo2 = channelsRender(file, { count, mask: 0b10 });
    const muted = channelsRender(file, { count, mask: ALL & ~0b100010 });
    const silent = Buffer.alloc(solo2.length);
    const got = await run('pans.kob', readBytes(file), [
      { pans: new Array(9).fill(0), width: 100, render: 'stereo', count, sizes: [4096] },
      { seek: 0, mask: 0b10, pans: [0, -100], render: 'stereo', count, sizes: [1000] },
      { seek: 0, mask: ALL, render: 'stems', count, sizes: [4096, 7] },
      { seek: 0, mask: ALL & ~0b100010, render: 'stems', count, sizes: [128] },
    ]);
    assert.equal(got[0].hash, sha256(interleave(mono, mono)), 'centred pans');
    assert.equal(got[1].hash, sha256(interleave(solo2, silent)), 'hard left');
    assert.equal(got[2].hash, sha256(mono), 'the stems\' sum');
    assert.ok(got[2].loudest.filter((l) => l > 0).length >= 3, `stems ${got[2].loudest}`);
    assert.ok(got[2].loudest.every((l) => l <= 16336), `stems ${got[2].loudest}`);
    assert.equal(got[3].hash, sha256(muted), 'the stems\' sum with channels left out');
    assert.equal(got[3].loudest[1], 0);
    assert.equal(got[3].loudest[5], 0);
    assert.ok(got[2].loudest[1] > 0, 'channel 2 plays');
  });

  test('bad channel arguments throw and change nothing', async () => {
    fixtures.set('args.kob', readBytes(examples[0]));
    const seen = await page.evaluate(async () => {
      const { load, ALL_CHANNELS, CHANNELS } = await import('./korvo.js');
      const song = (await load()).open(new Uint8Array(await (await fetch('fixture/args.kob')).arrayBuffer()));
      song.channelMask = 0b101;
      song.stereoWidth = 60;
      song.setPan(3, 77);
      const calls = [
        () => { song.channelMask = 0x200; }, () => { song.channelMask = -1; }, () => { song.channelMask = 1.5; },
        () => { song.stereoWidth = 101; }, () => { song.stereoWidth = -1; }, () => { song.stereoWidth = '50'; },
        () => song.setPan(9, 0), () => song.setPan(-1, 0), () => song.setPan(3, 101), () => song.setPan(3, -101),
        () => song.getPan(9), () => song.renderStereo(-1), () => song.renderStems(1.5),
        () => song.renderStereoInto(new Float32Array(4), new Int16Array(4)),
        () => song.renderStereoInto(new Float32Array(4), new Float32Array(3)),
        () => song.renderStereoInto(new Float32Array(4)),
      ];
      const errors = calls.map((call) => {
        try { call(); return null; } catch (error) { return `${error.name}: ${error.message}`; }
      });
      const after = { mask: song.channelMask, width: song.stereoWidth, pan: song.getPan(3), zero: song.getPan(0) };
      const empty = [song.renderStereo(0).length, song.renderStems(0).length];
      song.close();
      let closed = '';
      try { song.channelMask = 1; } catch (error) { closed = error.message; }
      return { errors, after, empty, closed, ALL_CHANNELS, CHANNELS };
    });
    assert.deepEqual(seen.errors, [
      'RangeError: channelMask is a mask of channels, 0 .. 0x1FF',
      'RangeError: channelMask is a mask of channels, 0 .. 0x1FF',
      'RangeError: channelMask is a mask of channels, 0 .. 0x1FF',
      'RangeError: stereoWidth is 0 (mono) .. 100 (the full spread)',
      'RangeError: stereoWidth is 0 (mono) .. 100 (the full spread)',
      'RangeError: stereoWidth is 0 (mono) .. 100 (the full spread)',
      'RangeError: setPan takes a channel, 0 .. 8',
      'RangeError: setPan takes a channel, 0 .. 8',
      'RangeError: a pan is -100 (hard left) .. 100 (hard right)',
      'RangeError: a pan is -100 (hard left) .. 100 (hard right)',
      'RangeError: getPan takes a channel, 0 .. 8',
      'RangeError: renderStereo takes a count of frames, 0 or more',
      'RangeError: renderStems takes a count of samples, 0 or more',
      'TypeError: renderStereoInto takes two Int16Arrays or two Float32Arrays of one length',
      'TypeError: renderStereoInto takes two Int16Arrays or two Float32Arrays of one length',
      'TypeError: renderStereoInto takes two Int16Arrays or two Float32Arrays of one length',
    ]);
    assert.deepEqual(seen.after, { mask: 0b101, width: 60, pan: 77, zero: -40 });
    assert.deepEqual(seen.empty, [0, 0]);
    assert.equal(seen.closed, 'korvo: the song is closed');
    assert.deepEqual([seen.ALL_CHANNELS, seen.CHANNELS], [0x1ff, 9]);
    assert.deepEqual(problems, []);
  });
});
