// Starts the Linux program in a temporary folder and drives Debian's Chromium against its
// interface host. Nothing is written outside the temporary folder and the build's screenshot folder.
import { spawn } from 'node:child_process';
import { createServer, request } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const EXE = process.env.MIREVOLT_EXE ?? join(root, 'build/linux/bin/mirevolt');
export const SHOTS = process.env.MIREVOLT_SHOTS ?? join(root, 'build/linux/screenshots');

export async function until(what, check, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A double click at a person's speed, the second press 150 ms after the first, on the middle of
// `locator` as it stood at the first: what the first click brings up has time to appear under the second.
// The presses carry their own times, as a person's do, so that a page busy on a loaded machine that
// handles the second late still sees 150 ms between them; `handledLate` delays the second's delivery by
// that many milliseconds beyond, as such a machine does.
export async function personDoubleClick(page, locator, { handledLate = 0 } = {}) {
  const box = await locator.boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await page.mouse.move(at.x, at.y);
  const cdp = await page.context().newCDPSession(page);
  const press = (type, clickCount, timestamp) =>
    cdp.send('Input.dispatchMouseEvent', { type, ...at, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount, timestamp });
  const first = Date.now() / 1000;
  await press('mousePressed', 1, first);
  await press('mouseReleased', 1, first + 0.01);
  await page.waitForTimeout(150 + handledLate);
  await press('mousePressed', 2, first + 0.15);
  await press('mouseReleased', 2, first + 0.16);
  await cdp.detach();
}

// The program with a clips folder inside its temporary home; its address read from its log.
// `settings` adds groups to the settings file, `env` variables to the program's environment; `dir`
// starts it again in the folder of a program stopped with `keep`, with what that one stored.
export async function startProgram({ settings = {}, env: extraEnv = {}, dir: again = null } = {}) {
  const dir = again ?? mkdtempSync(join(tmpdir(), 'mirevolt-ui-'));
  const clips = join(dir, 'clips');
  const log = join(dir, 'Mirevolt', 'logs', 'mirevolt.log');
  if (again) {
    rmSync(log, { force: true }); // the address of the last run is no longer served
  } else {
    mkdirSync(join(dir, 'Mirevolt'), { recursive: true });
    writeFileSync(join(dir, 'Mirevolt', 'settings.json'), JSON.stringify({ storage: { clips_dir: clips }, ...settings }));
  }
  const env = { ...process.env, APPDATA: dir, LOCALAPPDATA: dir, USERPROFILE: dir, HOME: dir, ...extraEnv };
  const child = spawn(EXE, [], { env, cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const url = await until('the interface address in the log', () => {
    if (child.exitCode !== null) throw new Error(`the program ended early: ${stderr}`);
    if (!existsSync(log)) return null;
    return /interface em (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/.exec(readFileSync(log, 'utf8'))?.[1];
  });
  const parsed = new URL(url);
  return {
    url,
    origin: parsed.origin,
    token: parsed.searchParams.get('token'),
    dir,
    clips,
    log: () => readFileSync(log, 'utf8'),
    stderr: () => stderr,
    // A second start with the same environment: it hands over to this one and ends.
    startAgain: () =>
      new Promise((resolve) => spawn(EXE, [], { env, cwd: dir, stdio: 'ignore' }).once('exit', resolve)),
    async invoke(name, args = {}, headers = {}) {
      const res = await fetch(`${parsed.origin}/invoke/${encodeURIComponent(name)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Mirevolt-Token': parsed.searchParams.get('token'), ...headers },
        body: JSON.stringify(args),
      });
      const text = await res.text();
      let body = text;
      try {
        body = JSON.parse(text);
      } catch {
        /* a plain-text refusal */
      }
      return { status: res.status, body };
    },
    async stop({ keep = false } = {}) {
      if (child.exitCode === null) {
        const ended = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await ended;
      }
      if (!keep) rmSync(dir, { recursive: true, force: true });
    },
  };
}

// True once the command layer answers get_settings; until then pages have nothing to show.
export async function hasCommands(program) {
  return (await program.invoke('get_settings')).status === 200;
}

// A browser with a fresh profile, removed when it closes.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'mirevolt-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1180, height: 760 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// From the moment the page starts going (its beforeunload, or its pagehide when there is none), only
// its leave step still reaches the program: the calls made by its pagehide and visibilitychange
// listeners themselves. Any other call fails at once, the save that follows a reading broken off by the
// reload among them (even when it runs in the pause between two of those listeners), as the browser may
// cancel, when the document goes, calls it has not yet sent, and as the window's web view is destroyed
// once the leave step is done.
export function onlyLeaveStepOnceGoing(page) {
  return page.addInitScript(() => {
    const LEAVE = ['pagehide', 'visibilitychange'];
    const send = window.fetch.bind(window);
    const add = EventTarget.prototype.addEventListener;
    const remove = EventTarget.prototype.removeEventListener;
    const wrapped = new WeakMap();
    let going = false;
    let inLeaveStep = 0;
    const wrap = (listener) => {
      if (!wrapped.has(listener)) {
        wrapped.set(listener, function (event) {
          inLeaveStep += 1;
          try {
            return listener.call(this, event);
          } finally {
            inLeaveStep -= 1;
          }
        });
      }
      return wrapped.get(listener);
    };
    EventTarget.prototype.addEventListener = function (type, listener, options) {
      const own = LEAVE.includes(type) && typeof listener === 'function';
      return add.call(this, type, own ? wrap(listener) : listener, options);
    };
    EventTarget.prototype.removeEventListener = function (type, listener, options) {
      return remove.call(this, type, wrapped.get(listener) ?? listener, options);
    };
    for (const type of ['beforeunload', 'pagehide']) add.call(window, type, () => (going = true), { capture: true });
    window.fetch = (...args) =>
      going && inLeaveStep === 0 ? Promise.reject(new TypeError('the page is going')) : send(...args);
  });
}

// One program and one browser for a test file, started before its tests and ended after them;
// `skip` says why the tests cannot run yet; `options`, awaited at the start, gives startProgram its options.
export function programAndBrowser(before, after, options = async () => ({})) {
  const env = { program: null, browser: null, skip: false };
  before(async () => {
    env.program = await startProgram(await options());
    env.browser = await launchBrowser();
    if (!(await hasCommands(env.program))) env.skip = 'the command layer does not answer get_settings yet';
  });
  after(async () => {
    await env.browser?.close();
    await env.program?.stop();
  });
  return env;
}

// A fixed address on 127.0.0.1 in front of whichever program it is pointed at, as the window has one
// page for the program's whole life: the program can stop and start again (on another port, with
// another token) under an open page. The page's token and origin are replaced by the program's own.
// `dropEvents` ends the event streams and refuses new ones until `allowEvents`, while calls go through.
// `hold(command)` keeps the calls to one command from the program, as a busy program is slow to answer
// them, until its `release()`; its `arrived(count)` resolves once that many have come. Calls broken
// off by then are dropped.
export async function startRelay() {
  let target = null;
  let eventsRefused = false;
  let held = null; // {path, calls: [forward], waiting: [{count, resolve}], heard}
  const sockets = new Set();
  const streams = new Set();
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://relay');
    const isEvents = url.pathname === '/events';
    if (!target || (isEvents && eventsRefused)) return req.socket.destroy();
    const forward = () => {
      if (!target || req.socket.destroyed) return req.socket.destroy();
      if (url.searchParams.has('token')) url.searchParams.set('token', target.token);
      const headers = { ...req.headers, host: new URL(target.origin).host };
      if (headers.origin) headers.origin = target.origin;
      if (headers['x-mirevolt-token']) headers['x-mirevolt-token'] = target.token;
      delete headers.referer;
      const upstream = request(`${target.origin}${url.pathname}${url.search}`, { method: req.method, headers, agent: false }, (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
        // A program that ends mid-answer (an event stream) ends the page's connection with it.
        answer.on('close', () => answer.complete || req.socket.destroy());
      });
      upstream.on('error', () => req.socket.destroy());
      req.pipe(upstream);
    };
    if (held && url.pathname === held.path) {
      held.calls.push(forward);
      held.heard();
    } else {
      forward();
    }
    if (isEvents) {
      const stream = () => req.socket.destroy();
      streams.add(stream);
      res.on('close', () => streams.delete(stream));
    }
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    url: `${origin}/?token=relay`,
    point(program) {
      target = program ? { origin: program.origin, token: program.token } : null;
    },
    dropEvents() {
      eventsRefused = true;
      for (const end of [...streams]) end();
    },
    allowEvents() {
      eventsRefused = false;
    },
    hold(command) {
      const mine = {
        path: `/invoke/${encodeURIComponent(command)}`,
        calls: [],
        waiting: [],
        heard: () => mine.waiting.filter((w) => mine.calls.length >= w.count).forEach((w) => w.resolve()),
      };
      held = mine;
      return {
        arrived: (count) =>
          new Promise((resolve) => {
            mine.waiting.push({ count, resolve });
            mine.heard();
          }),
        // A call the page broke off is told apart from one it still waits for once its connection's
        // end has come through.
        async release() {
          if (held === mine) held = null;
          await new Promise((resolve) => setTimeout(resolve, 300));
          for (const forward of mine.calls) forward();
        },
      };
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
