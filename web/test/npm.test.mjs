// The npm package as a user gets it: `npm pack` of build/npm, installed from
// the tarball into a scratch project, imported by name under Node, renders
// an example exactly as korvo-render does; its declarations name what the
// module exports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { examples, nativeRender, npmDir, scratch, sha256 } from './support.mjs';

const npm = (args, cwd) => execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'],
  { cwd, encoding: 'utf8' });

test('the packed package renders an example under Node as korvo-render does', () => {
  const packDir = scratch('pack');
  const [packed] = JSON.parse(npm(['pack', npmDir, '--pack-destination', packDir, '--json']));
  assert.equal(packed.name, 'korvo');
  assert.deepEqual(packed.files.map((f) => f.path).sort(),
    ['LICENSE', 'README.md', 'korvo.d.ts', 'korvo.js', 'korvo.wasm', 'package.json']);

  const project = scratch('project');
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'scratch', private: true, type: 'module' }));
  npm(['install', '--offline', join(packDir, packed.filename)], project);
  const example = examples[2];
  writeFileSync(join(project, 'render.mjs'), `
    import { createHash } from 'node:crypto';
    import { readFileSync } from 'node:fs';
    import * as korvoModule from 'korvo';
    const korvo = await korvoModule.load();
    const song = korvo.open(readFileSync(process.argv[2]));
    const hash = createHash('sha256');
    let total = 0;
    for (let samples; (samples = song.render(10000)).length > 0; total += samples.length)
      hash.update(new Uint8Array(samples.buffer));
    console.log(JSON.stringify({ version: korvo.version, total, duration: song.duration,
      hash: hash.digest('hex'), exports: Object.keys(korvoModule).sort(), node: process.version }));
    song.close();
  `);
  const result = JSON.parse(execFileSync('node', ['render.mjs', example], { cwd: project, encoding: 'utf8' }));
  const reference = nativeRender(example);
  assert.equal(result.total, reference.length / 2);
  assert.equal(result.duration, reference.length / 2);
  assert.equal(result.hash, sha256(reference));
  const manifest = JSON.parse(readFileSync(join(npmDir, 'package.json'), 'utf8'));
  assert.equal(result.version, manifest.version, 'the package carries the library\'s version');

  const declared = [...readFileSync(join(npmDir, 'korvo.d.ts'), 'utf8')
    .matchAll(/^export (?:function|const) (\w+)/gm)].map((m) => m[1]).sort();
  assert.deepEqual(result.exports, declared, 'korvo.d.ts declares what korvo.js exports');
});
