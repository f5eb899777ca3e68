// What the web tests share: the built page served on a free port of
// 127.0.0.1 by Python's http.server (as scripts/web.sh serves it), Debian's
// Chromium driven by playwright-core, and korvo-render's samples to compare
// with. scripts/web-test.sh sets the paths in the environment.
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const root = fileURLToPath(new URL('../..', import.meta.url));
export const webDir = process.env.KORVO_WEB ?? join(root, 'build/web');
export const npmDir = process.env.KORVO_NPM ?? join(root, 'build/npm');
export const logsDir = process.env.KORVO_TEST_LOGS ?? join(root, 'build/test-logs');
export const renderTool = process.env.KORVO_RENDER ?? join(root, 'build/release/tools/render/korvo-render');
export const examples = ['canon.kob', 'greensleeves.kob', 'mountain_king.kob'].map((name) => join(root, 'examples', name));
export const RATE = 44100;

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

export function scratch(name) {
  return mkdtempSync(join(tmpdir(), `korvo-web-${name}-`));
}

// korvo-render's raw samples (s16le) of a file, with its options.
export function nativeRender(file, ...options) {
  return execFileSync(renderTool, [...options, file, '-'], { maxBuffer: 1 << 30 });
}

// The native library's raw samples (s16le) of a file with a channel mask
// (bit c = channel c) and, for stereo frames, a width (0..100; -1 = the
// mono render): `count` samples or frames, or the song once through.
export function channelsRender(file, { count = 0, mask = 0x1ff, width = -1 } = {}) {
  const tool = process.env.KORVO_CHANNELS_RENDER ?? join(renderTool, '../../../tests/web/web-channels-render');
  return execFileSync(tool, [file, String(count), String(mask), String(width)], { maxBuffer: 1 << 30 });
}

// korvo-info's report of a file, as JSON.
export function nativeInfo(file) {
  const infoTool = process.env.KORVO_INFO ?? join(renderTool, '../../info/korvo-info');
  return JSON.parse(execFileSync(infoTool, ['--json', file], { encoding: 'utf8' }));
}

// korvo-render's line for a file it refuses.
export function nativeRefusal(bytes, name) {
  const path = join(scratch('refused'), name);
  writeFileSync(path, bytes);
  try {
    execFileSync(renderTool, [path, '-'], { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (error) {
    return error.stderr.toString().trim();
  }
  throw new Error(`korvo-render accepted ${name}`);
}

// A register log of the same song (korvo-render's .vgm output), plain and
// gzipped by the test itself.
export function registerLog(module, dir, ...options) {
  const path = join(dir, 'log.vgm');
  execFileSync(renderTool, [...options, module, path]);
  return path;
}

// The native tree's hardest songs (worst.kob, worst-rhythm.vgm: a log that
// plays the rhythm section) written into `dir`; gives the folder.
export function worstSongs(dir) {
  const tool = process.env.KORVO_WORST_SONGS ?? join(renderTool, '../../../bench/worst-songs');
  execFileSync(tool, [dir]);
  return dir;
}

// Python's static server on a free port; resolves once it listens.
export function serve(dir = webDir) {
  if (!existsSync(join(dir, 'index.html'))) throw new Error(`${dir} holds no page: run scripts/web.sh build`);
  return new Promise((resolvePromise, reject) => {
    const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', dir],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`the server did not start: ${seen}`)), 15000);
    server.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /port (\d+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolvePromise({ url: `http://127.0.0.1:${match[1]}/`, close: () => server.kill() });
      }
    });
    server.stderr.resume();
    server.on('exit', (code) => reject(new Error(`the server ended (${code}): ${seen}`)));
  });
}

// Debian's Chromium (or CHROMIUM), headless, allowed to start sound without
// a gesture, with nothing of its own going to the network.
export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      if (existsSync(path)) return path;
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM to its path)');
}

export async function browser() {
  const args = ['--autoplay-policy=no-user-gesture-required', '--disable-gpu', '--disable-quic',
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// A page of the served player with its console errors collected.
export async function openPage(browserInstance, url) {
  const page = await browserInstance.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => { if (message.type() === 'error') problems.push(message.text()); });
  await page.goto(url);
  return { page, problems };
}

// A page of the served player in Chromium for running korvo.js, with the
// test's own files served under fixture/ beside it (fixtures.set(name,
// bytes), then fetch fixture/NAME). close() ends the browser and the server.
export async function fixturePage() {
  const server = await serve();
  let chrome;
  try {
    chrome = await browser();
    const { page, problems } = await openPage(chrome, `${server.url}index.html`);
    const fixtures = new Map();
    await page.route('**/fixture/*', (route) => {
      const body = fixtures.get(basename(new URL(route.request().url()).pathname));
      return body ? route.fulfill({ body, contentType: 'application/octet-stream' }) : route.fulfill({ status: 404 });
    });
    return { page, problems, fixtures, close: async () => { await chrome.close(); server.close(); } };
  } catch (error) {
    await chrome?.close();
    server.close();
    throw error;
  }
}

export function int16(buffer) {
  return new Int16Array(buffer.buffer, buffer.byteOffset, buffer.byteLength >> 1);
}

export function readBytes(path) {
  return readFileSync(path);
}
