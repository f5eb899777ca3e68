// korvo.js in Chromium: every example and a register log of one (plain and
// gzipped) render exactly korvo-render's samples however the calls cut the
// stream, seeks land on their sample, the repeat count and the end behave
// as the library says, and a refused file's Error carries the library's line.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { gzipSync } from 'node:zlib';
import { basename } from 'node:path';
import {
  examples, fixturePage, nativeInfo, nativeRefusal, nativeRender, readBytes, registerLog, scratch, sha256,
} from './support.mjs';

// Runs in the page: opens the fixture at `url` and renders it as each plan
// says, giving each stream's hash. A plan renders from a seek to 0 with its
// repeat count, cycling through its call sizes until render gives less.
async function renderInPage({ url, plans, seeks, seekLength }) {
  const { load } = await import('./korvo.js');
  const korvo = await load();
  const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
  const song = korvo.open(bytes);
  const hex = async (samples) => Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', samples)),
    (b) => b.toString(16).padStart(2, '0')).join('');
  const out = { info: song.info, loopStart: song.loopStart, passes: [], seeks: [] };
  for (const plan of plans) {
    song.repeat = plan.repeat;
    song.seek(0);
    const duration = song.duration;
    const parts = [];
    let total = 0;
    let shortSeen = false;
    const peaks = plan.metered ? new Uint16Array(9) : undefined;
    for (let i = 0; ; i++) {
      const size = plan.sizes[i % plan.sizes.length];
      const samples = song.render(size, peaks);
      if (shortSeen && samples.length > 0) throw new Error('render gave samples after a short call');
      parts.push(samples);
      total += samples.length;
      if (samples.length < size) {
        if (shortSeen) break;
        shortSeen = true;
      }
    }
    const all = new Int16Array(total);
    let at = 0;
    for (const part of parts) {
      all.set(part, at);
      at += part.length;
    }
    out.passes.push({ duration, total, position: song.position, hash: await hex(all), peaks: peaks && Array.from(peaks) });
  }
  song.repeat = 0;
  for (const target of seeks) {
    song.seek(target);
    const position = song.position;
    out.seeks.push({ target, position, hash: await hex(song.render(seekLength)) });
  }
  song.repeat = -1;
  out.endless = song.duration;
  const errors = [];
  try { song.seek(-1); } catch (error) { errors.push(error.message); }
  try { song.repeat = -2; } catch (error) { errors.push(error.message); }
  song.close();
  try { song.render(1); } catch (error) { errors.push(error.message); }
  out.errors = errors;
  return out;
}

const CALL_SIZES = [1, 2, 127, 128, 1000, 4096, 44100, 65536, 3];
const SEEK_LENGTH = 5000;

function seekTargets(length, loopStart) {
  const middle = Math.floor(length / 2);
  // Forward and back, into the snapshots' spacing and across it, the loop
  // start, the last samples and past the end.
  return [middle, 0, 1, 882, 131071, 131072, 131073, loopStart, length - 100, length, length + 5000,
    3 * 44100 + 7, middle - 1].filter((t) => t >= 0);
}

describe('korvo.js in Chromium', () => {
  let page;
  let problems;
  let fixtures;
  let close;
  before(async () => {
    ({ page, problems, fixtures, close } = await fixturePage());
  });
  after(async () => close?.());

  async function check(name, bytes, reference, { loops2 } = {}) {
    fixtures.set(name, bytes);
    const once = reference;
    const length = once.length / 2;
    const plans = [
      { repeat: 0, sizes: CALL_SIZES },
      { repeat: 0, sizes: [length + 10] }, // one call for the whole song
      { repeat: 0, sizes: [4096, 100], metered: true }, // the channels' peaks beside
    ];
    if (loops2) plans.push({ repeat: 1, sizes: [4096, 333] });
    const probe = await page.evaluate(renderInPage, { url: `fixture/${name}`, plans: [], seeks: [], seekLength: 0 });
    const seeks = seekTargets(length, probe.loopStart);
    const result = await page.evaluate(renderInPage, {
      url: `fixture/${name}`, plans, seeks, seekLength: SEEK_LENGTH,
    });
    const [cut, whole, metered, twice] = result.passes;
    assert.ok(Math.max(...metered.peaks) > 0 && Math.max(...metered.peaks) <= 4096, `${name}: peaks ${metered.peaks}`);
    for (const pass of [cut, whole, metered]) {
      assert.equal(pass.duration, length, `${name}: duration`);
      assert.equal(pass.total, length, `${name}: samples rendered`);
      assert.equal(pass.position, length, `${name}: position at the end`);
      assert.equal(pass.hash, sha256(once), `${name}: samples`);
    }
    if (loops2) {
      assert.equal(twice.total, loops2.length / 2, `${name}: samples with repeat 1`);
      assert.equal(twice.hash, sha256(loops2), `${name}: samples with repeat 1`);
    }
    for (const seek of result.seeks) {
      const at = Math.min(seek.target, length);
      assert.equal(seek.position, at, `${name}: position after seeking to ${seek.target}`);
      const expected = once.subarray(at * 2, Math.min(length, at + SEEK_LENGTH) * 2);
      assert.equal(seek.hash, sha256(expected), `${name}: samples after seeking to ${seek.target}`);
    }
    assert.equal(result.endless, -1, `${name}: duration with repeat -1`);
    assert.deepEqual(result.errors, ['seek takes a sample position, 0 or more', 'repeat is -1 (forever), 0 (once through) or a count of more passes',
      'korvo: the song is closed'], `${name}: errors`);
    return result;
  }

  for (const example of examples) {
    test(`${basename(example)} renders as korvo-render does`, async () => {
      const result = await check(basename(example), readBytes(example), nativeRender(example),
        { loops2: nativeRender(example, '--loops', '2') });
      assert.equal(result.info.format, 'kob');
    });
  }

  // The module's place and pattern lines through korvo.js, against
  // korvo-info's report of the same file: every line it stores, with as
  // many events, and a place on the order list wherever the song is.
  test('a module\'s place and pattern lines are korvo-info\'s', async () => {
    const example = examples[0];
    const report = nativeInfo(example);
    fixtures.set('place.kob', readBytes(example));
    const seen = await page.evaluate(async ({ patterns, positions }) => {
      const { load } = await import('./korvo.js');
      const korvo = await load();
      const song = korvo.open(new Uint8Array(await (await fetch('fixture/place.kob')).arrayBuffer()));
      const lines = patterns.map((number) => Array.from({ length: 64 }, (_, line) => song.patternLine(number, line)));
      const places = positions.map((p) => { song.seek(p); return song.place; });
      let refused = '';
      try { song.patternLine(0, 64); } catch (error) { refused = error.message; }
      return { lines, places, refused };
    }, { patterns: report.patterns.map((p) => p.number), positions: [0, 44100, 1234567, 3000000, 6000000] });
    report.patterns.forEach((pattern, i) => {
      const stored = seen.lines[i].flatMap((events, line) => (events.length > 0 ? [line] : []));
      assert.deepEqual(stored, pattern.storedLines, `pattern ${pattern.number}`);
      assert.equal(seen.lines[i].reduce((n, events) => n + events.length, 0), pattern.events, `pattern ${pattern.number} events`);
      for (const events of seen.lines[i])
        for (const e of events) assert.ok(e.channel <= 8 && e.note <= 15 && e.octave <= 7 && e.instrument <= 31 && e.effect <= 15 && e.param <= 127);
    });
    let last = -1;
    for (const place of seen.places) {
      assert.equal(place.pattern, report.orders[place.order].pattern, JSON.stringify(place));
      assert.ok(place.line >= 0 && place.line < 64 && place.speed > 0, JSON.stringify(place));
      const at = place.order * 64 + place.line;
      assert.ok(at >= last, `the place went back: ${JSON.stringify(seen.places)}`);
      last = at;
    }
    assert.deepEqual(seen.places[0], { order: 0, pattern: report.orders[0].pattern, line: 0, speed: report.speed });
    assert.equal(seen.refused, 'korvo: invalid argument');
  });

  test('a register log renders as korvo-render does, plain and gzipped', async () => {
    const log = registerLog(examples[2], scratch('log'), '--loops', '2');
    const reference = nativeRender(log);
    const twice = nativeRender(log, '--loops', '2');
    const plain = await check('log.vgm', readBytes(log), reference, { loops2: twice });
    const gzipped = await check('log.vgz', gzipSync(readBytes(log)), reference, { loops2: twice });
    assert.equal(plain.info.format, 'vgm');
    assert.deepEqual(gzipped.info, plain.info);
    const logFacts = await page.evaluate(async () => {
      const { load } = await import('./korvo.js');
      const song = (await load()).open(new Uint8Array(await (await fetch('fixture/log.vgm')).arrayBuffer()));
      let refused = '';
      try { song.patternLine(0, 0); } catch (error) { refused = error.message; }
      return { place: song.place, refused };
    });
    assert.deepEqual(logFacts, { place: null, refused: 'korvo: invalid argument' });
  });

  test('a refused file throws the library\'s line', async () => {
    const module = readBytes(examples[0]);
    const log = readBytes(registerLog(examples[0], scratch('refused-log')));
    const vgz = gzipSync(log);
    const cases = [
      ['empty.kob', new Uint8Array(0)],
      ['text.kob', Buffer.from('not a module at all')],
      ['cut.kob', module.subarray(0, 40)],
      ['header.vgm', log.subarray(0, 30)],
      ['cut.vgz', vgz.subarray(0, vgz.length - 20)],
      ['damaged.vgz', Buffer.concat([vgz.subarray(0, 30), Buffer.from([0xff, 0xff, 0xff]), vgz.subarray(33)])],
    ];
    for (const [name, bytes] of cases) fixtures.set(name, bytes);
    const messages = await page.evaluate(async (names) => {
      const { load } = await import('./korvo.js');
      const korvo = await load();
      const out = [];
      for (const name of names) {
        const bytes = new Uint8Array(await (await fetch(`fixture/${name}`)).arrayBuffer());
        try {
          korvo.open(bytes);
          out.push(null);
        } catch (error) {
          out.push({ message: error.message, status: error.status });
        }
      }
      return out;
    }, cases.map(([name]) => name));
    cases.forEach(([name, bytes], i) => {
      const line = nativeRefusal(bytes, name);
      assert.ok(messages[i], `${name} was opened`);
      assert.ok(messages[i].status < 0, `${name}: status`);
      assert.ok(messages[i].message.length > 0 && line.endsWith(`: ${messages[i].message}`),
        `${name}: "${messages[i].message}" is not the end of korvo-render's "${line}"`);
    });
    assert.deepEqual(problems, []);
  });
});
