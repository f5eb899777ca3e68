// Every case of the shared malformed tables (modules and logs, written by
// the native tree's malformed-files) through the WebAssembly module under
// Node: a refused file throws one line holding the library's reason, a
// playable one renders korvo-render's samples, and a good module still
// plays as korvo-render plays it after each.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { examples, nativeRender, npmDir, root, scratch } from './support.mjs';

const malformedFiles = process.env.KORVO_MALFORMED_FILES
  ?? join(root, 'build/release/tests/tools/malformed-files');

const asBytes = (samples) => Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);

test('each malformed file is refused with the library\'s reason or plays as korvo-render does', async () => {
  assert.ok(existsSync(malformedFiles), `no ${malformedFiles}: build the native tree's tests first`);
  const dir = scratch('malformed');
  execFileSync(malformedFiles, [dir]);
  const cases = readFileSync(join(dir, 'index.tsv'), 'utf8').trim().split('\n').map((l) => l.split('\t'));
  assert.ok(cases.length > 40, 'the tables hold their cases');
  const { load } = await import(pathToFileURL(join(npmDir, 'korvo.js')).href);
  const korvo = await load();
  const good = readFileSync(examples[0]);
  const goodSamples = nativeRender(examples[0], '--samples', '8820');
  for (const [file, refused, reason = ''] of cases) {
    const bytes = readFileSync(join(dir, file));
    if (refused === '1') {
      assert.throws(() => korvo.open(bytes), (error) => {
        assert.ok(error.status < 0, `${file}: status ${error.status}`);
        assert.ok(!error.message.includes('\n'), `${file}: one line`);
        assert.ok(error.message.includes(reason), `${file}: "${error.message}" lacks "${reason}"`);
        return true;
      }, file);
    } else {
      const song = korvo.open(bytes);
      assert.deepEqual(asBytes(song.render(8820)), nativeRender(join(dir, file), '--samples', '8820'), file);
      song.close();
    }
    const song = korvo.open(good);
    assert.deepEqual(asBytes(song.render(8820)), goodSamples, `the good module after ${file}`);
    song.close();
  }
});
