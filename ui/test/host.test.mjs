// The Linux interface host with the real program behind it: the token, the page's files, the
// bridge's refusals and the clip files.
import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startProgram } from './harness.mjs';

let program;
before(async () => {
  program = await startProgram();
});
after(() => program?.stop());

describe('token', () => {
  it('is required on every request, by query or header', async () => {
    const { origin, token } = program;
    const cases = [
      ['/', {}, 403],
      ['/?token=wrong', {}, 403],
      [`/?token=${token}`, {}, 200],
      ['/index.html', { 'X-Mirevolt-Token': token }, 200],
      ['/index.html', { 'X-Mirevolt-Token': token + 'x' }, 403],
      ['/events', {}, 403],
      [`/file?path=${encodeURIComponent(join(program.clips, 'x.mp4'))}`, {}, 403],
    ];
    for (const [path, headers, status] of cases) {
      const res = await fetch(origin + path, { headers });
      assert.equal(res.status, status, `${path} ${JSON.stringify(headers)}`);
    }
    const invoke = await fetch(`${origin}/invoke/get_settings`, { method: 'POST', body: '{}' });
    assert.equal(invoke.status, 403);
  });
});

describe('embedded page', () => {
  it('serves the document and every file it refers to, fonts included, with their types', async () => {
    const res = await fetch(program.url);
    const html = await res.text();
    assert.match(res.headers.get('content-type'), /^text\/html/);
    assert.match(html, /<html lang="pt-BR">/);
    assert.match(html, /<title>Mirevolt<\/title>/);
    const refs = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((m) => m[1]);
    const script = refs.find((r) => /^\/assets\/index-[^/]+\.js\?token=/.test(r));
    const style = refs.find((r) => /^\/assets\/index-[^/]+\.css\?token=/.test(r));
    assert.ok(script && style && refs.some((r) => r.startsWith('/favicon.png?token=')), refs.join(' '));

    const css = await (await fetch(program.origin + style)).text();
    const fonts = [...css.matchAll(/url\((\/assets\/[^)]+\.woff2?\?token=[0-9a-f]+)\)/g)].map((m) => m[1]);
    for (const family of ['sora', 'manrope', 'jetbrains-mono']) {
      assert.ok(fonts.some((f) => f.includes(family)), `no ${family} font in the style sheet`);
    }
    for (const [path, type] of [
      [script, /^text\/javascript/],
      [style, /^text\/css/],
      ['/favicon.png?token=' + program.token, /^image\/png$/],
      ...fonts.map((f) => [f, /^font\/woff2?$/]),
    ]) {
      const file = await fetch(program.origin + path);
      assert.equal(file.status, 200, path);
      assert.match(file.headers.get('content-type'), type, path);
      assert.ok((await file.arrayBuffer()).byteLength > 0, path);
    }
    assert.equal((await fetch(`${program.origin}/assets/none.js?token=${program.token}`)).status, 404);
  });
});

describe('bridge', () => {
  it('refuses shell commands outside the four the page uses, and unknown names', async () => {
    for (const name of [
      'plugin:window|close',
      'plugin:dialog|message',
      'plugin:event|emit',
      'plugin:notification|notify',
      'plugin:autostart|enable',
    ]) {
      const { status, body } = await program.invoke(name);
      assert.equal(status, 400, name);
      assert.equal(body, `comando não permitido: ${name}`);
    }
    for (const name of ['no_such_command', 'Get_Settings', 'get_settings ']) {
      const { status, body } = await program.invoke(name);
      assert.equal(status, 400, name);
      assert.equal(body, `comando desconhecido: ${name}`);
    }
  });

  it('answers the four shell commands', async () => {
    const first = await program.invoke('plugin:event|listen', { event: 'navigate', target: { kind: 'Any' }, handler: 1 });
    const second = await program.invoke('plugin:event|listen', { event: 'navigate', target: { kind: 'Any' }, handler: 2 });
    assert.equal(first.status, 200);
    assert.ok(Number.isInteger(first.body) && second.body !== first.body);
    assert.deepEqual(await program.invoke('plugin:event|unlisten', { event: 'navigate', eventId: first.body }), {
      status: 200,
      body: null,
    });
    // The Linux stand-in of the dialog answers as a cancel.
    assert.deepEqual(await program.invoke('plugin:dialog|open', { options: { directory: true, title: 'x' } }), {
      status: 200,
      body: null,
    });
  });

  it('lets only clips of the clips folder be dragged out', async () => {
    const outside = join(program.dir, 'outside.mp4');
    writeFileSync(outside, 'x');
    const { status, body } = await program.invoke('plugin:drag|start_drag', { item: [outside] });
    assert.equal(status, 400);
    assert.equal(body, 'Clipe não encontrado na pasta de clipes.');
    assert.equal((await program.invoke('plugin:drag|start_drag', { item: 'x' })).status, 400);
  });

  it('refuses calls from another origin and arguments that are not an object', async () => {
    const foreign = await program.invoke('get_settings', {}, { Origin: 'http://evil.example' });
    assert.equal(foreign.status, 403);
    const res = await fetch(`${program.origin}/invoke/get_settings`, {
      method: 'POST',
      headers: { 'X-Mirevolt-Token': program.token },
      body: '[1,2',
    });
    assert.equal(res.status, 400);
    assert.match(await res.json(), /^argumentos inválidos para get_settings: /);
  });
});

describe('events', () => {
  it('reach an open page as server-sent events, the window\'s operations among them', async () => {
    const res = await fetch(`${program.origin}/events?token=${program.token}`);
    assert.equal(res.status, 200);
    assert.match(res.headers.get('content-type'), /^text\/event-stream/);
    const reader = res.body.getReader();
    let seen = '';
    const want = ['unminimize', 'show', 'focus'].map((op) => `data: {"event":"window","payload":"${op}"}`);
    const reading = (async () => {
      while (!want.every((w) => seen.includes(w))) {
        const { value, done } = await reader.read();
        if (done) break;
        seen += new TextDecoder().decode(value);
      }
    })();
    await program.startAgain(); // a second start brings the window back
    await Promise.race([reading, new Promise((r) => setTimeout(r, 20000))]);
    await reader.cancel();
    for (const w of want) assert.ok(seen.includes(w), `${w} not in ${seen}`);
  });
});

describe('clip files', () => {
  const fileUrl = (path, extra = '') =>
    `${program.origin}/file?path=${encodeURIComponent(path)}&token=${program.token}${extra}`;

  it('serves a file of the clips folder whole and by ranges, with the CORS header', async () => {
    mkdirSync(join(program.clips, 'Jogo'), { recursive: true });
    const clip = join(program.clips, 'Jogo', 'Partida 1.mp4');
    const bytes = Buffer.from(Array.from({ length: 5000 }, (_, i) => i % 251));
    writeFileSync(clip, bytes);

    const whole = await fetch(fileUrl(clip));
    assert.equal(whole.status, 200);
    assert.equal(whole.headers.get('content-type'), 'video/mp4');
    assert.equal(whole.headers.get('access-control-allow-origin'), '*');
    assert.deepEqual(Buffer.from(await whole.arrayBuffer()), bytes);

    for (const [range, from, to] of [
      ['bytes=100-199', 100, 199],
      ['bytes=4990-', 4990, 4999],
      ['bytes=-10', 4990, 4999],
    ]) {
      const part = await fetch(fileUrl(clip), { headers: { Range: range } });
      assert.equal(part.status, 206, range);
      assert.equal(part.headers.get('content-range'), `bytes ${from}-${to}/5000`, range);
      assert.equal(part.headers.get('access-control-allow-origin'), '*');
      assert.deepEqual(Buffer.from(await part.arrayBuffer()), bytes.subarray(from, to + 1), range);
    }
  });

  it('refuses every file outside the clips folder, however the path is written', async () => {
    mkdirSync(program.clips, { recursive: true });
    const sibling = `${program.clips}2`;
    mkdirSync(sibling, { recursive: true });
    writeFileSync(join(sibling, 'a.mp4'), 'x');
    writeFileSync(join(program.dir, 'secret.txt'), 'x');
    symlinkSync(join(program.dir, 'secret.txt'), join(program.clips, 'link.txt'));
    symlinkSync(join(program.dir, 'secret.txt'), join(program.clips, 'link.mp4'));
    const cases = [
      join(sibling, 'a.mp4'), // a folder whose name only starts like the clips folder
      join(program.clips, '..', 'secret.txt'),
      join(program.clips, 'link.txt'), // a link inside that leads outside, to nothing the clips list shows
      join(program.clips, 'link.mp4'), // a link named like a clip that leads to a text file
      join(program.dir, 'Mirevolt', 'settings.json'),
      program.clips, // the folder itself
      join(program.clips, 'missing.mp4'),
      '',
    ];
    for (const path of cases) {
      const res = await fetch(fileUrl(path));
      assert.equal(res.status, 403, path);
    }
  });
});
