// The figures of bench.sh that need Chromium or Node: render speed of the
// hardest songs through korvo.js (plain, and as the page's worklet renders:
// 128 frames a call into Float32Arrays with the meters, mono and stereo),
// build/web/'s size, and the time from picking a file in the page to
// hearing its first sound.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { pathToFileURL } from 'node:url';
import { browser, examples, int16, nativeRender, npmDir, openPage, serve, webDir } from '../test/support.mjs';

const RATE = 44100;
const songsDir = process.env.KORVO_BENCH_SONGS;
const seconds = Number(process.env.KORVO_BENCH_SECONDS ?? 120);
const songs = ['worst.kob', 'worst-rhythm.vgm'].map((name) => join(songsDir, name)).concat(examples[0]);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Renders `samples` samples of `bytes`, best of three: `plain` in
// 4096-sample calls, `worklet` and `stereo` as the page's worklet does at
// width 0 and 100. The same function runs in the page and in Node.
async function speed({ bytes, samples, korvoUrl, kind }) {
  const { load } = await import(korvoUrl);
  const korvo = await load();
  const left = new Float32Array(128);
  const right = new Float32Array(128);
  const peaks = new Uint16Array(9);
  const calls = {
    plain: (song, n) => song.render(Math.min(4096, n)).length,
    worklet: (song) => song.renderInto(left, peaks),
    stereo: (song) => song.renderStereoInto(left, right, peaks),
  };
  const call = calls[kind];
  let best = Infinity;
  for (let run = 0; run < 3; run++) {
    const song = korvo.open(new Uint8Array(bytes));
    song.repeat = -1;
    const start = performance.now();
    for (let done = 0; done < samples;) done += call(song, samples - done);
    best = Math.min(best, performance.now() - start);
    song.close();
  }
  return best / 1000;
}

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

const all = files(webDir);
const plain = all.reduce((n, path) => n + statSync(path).size, 0);
const packed = all.reduce((n, path) => n + gzipSync(readFileSync(path), { level: 9 }).length, 0);
const wasm = statSync(join(webDir, 'korvo.wasm')).size;
console.log(`build/web/: ${all.length} files, ${(plain / 1024).toFixed(1)} KiB, ${(packed / 1024).toFixed(1)} KiB gzipped ` +
  `(file by file, -9); korvo.wasm ${(wasm / 1024).toFixed(1)} KiB, ` +
  `${(gzipSync(readFileSync(join(webDir, 'korvo.wasm')), { level: 9 }).length / 1024).toFixed(1)} KiB gzipped`);

const server = await serve();
const chrome = await browser();
try {
  const { page } = await openPage(chrome, `${server.url}index.html`);
  console.log(`korvo.js, best of 3 (${seconds} s of each song; plain: 4096-sample calls; worklet: 128 a call ` +
    'into Float32Arrays with the meters, mono and stereo):');
  // Node from the npm folder's korvo.js (the same file): Node 18 reads a .js
  // file outside a "type": "module" package, as build/web is, as CommonJS.
  const nodeUrl = pathToFileURL(join(npmDir, 'korvo.js')).href;
  for (const song of songs) {
    const bytes = Array.from(readFileSync(song));
    for (const kind of ['plain', 'worklet', 'stereo']) {
      const job = { bytes, samples: seconds * RATE, kind };
      const inPage = await page.evaluate(speed, { ...job, korvoUrl: './korvo.js' });
      const inNode = await speed({ ...job, korvoUrl: nodeUrl });
      console.log(`  ${song.split('/').pop().padEnd(18)} ${kind.padEnd(8)} Chromium ` +
        `${(seconds / inPage).toFixed(0).padStart(5)} x real time, Node ${(seconds / inNode).toFixed(0).padStart(5)} x real time`);
    }
  }
  await page.close();

  // Picking a file to hearing it: from the input's change event to the
  // moment the page's heard position (the output timestamp's) passes the
  // song's first sample, and its first non-silent one.
  const reference = int16(nativeRender(examples[0], '--seconds', '2'));
  const audible = reference.findIndex((s) => s !== 0);
  const first = [];
  const sound = [];
  for (let run = 0; run < 5; run++) {
    const context = await chrome.newContext();
    await context.addInitScript((audibleAt) => {
      document.addEventListener('change', () => {
        const picked = performance.now();
        const timer = setInterval(() => {
          const position = window.korvoPlayer?.position ?? 0;
          if (position > 0 && window.korvoFirst === undefined) window.korvoFirst = performance.now() - picked;
          if (position > audibleAt) {
            window.korvoSound = performance.now() - picked;
            clearInterval(timer);
          }
        }, 1);
      }, true);
    }, audible);
    const { page: fresh } = await openPage(context, `${server.url}index.html`);
    await fresh.waitForFunction(() => window.korvoPlayer !== undefined && document.getElementById('version').textContent);
    await fresh.setInputFiles('#file', examples[0]);
    await fresh.waitForFunction(() => window.korvoSound !== undefined, null, { timeout: 20000 });
    first.push(await fresh.evaluate(() => window.korvoFirst));
    sound.push(await fresh.evaluate(() => window.korvoSound));
    await context.close();
  }
  console.log(`picking canon.kob to its first sample heard: median ${median(first).toFixed(0)} ms of 5 ` +
    `(${first.map((t) => t.toFixed(0)).join(', ')}); to its first sound (sample ${audible}): ` +
    `median ${median(sound).toFixed(0)} ms`);
} finally {
  await chrome.close();
  server.close();
}
