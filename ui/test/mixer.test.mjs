// The Mixer page in Chromium against the Linux program, whose mixer runs on the in-memory stand-in for
// Core Audio: the stand-in is filled from a file and writes every level the engine sets back to it.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { SHOTS, hasCommands, launchBrowser, startProgram, startRelay, until } from './harness.mjs';

// discord.exe and spotify.exe have default routes (chat, media); notes.exe has none (master).
const STAND_IN = {
  processes: [
    { pid: 101, image: 'C:\\Apps\\Discord.exe', started: 1 },
    { pid: 102, image: 'C:\\Apps\\Spotify.exe', started: 1 },
    { pid: 103, image: 'C:\\Apps\\notes.exe', started: 1 },
  ],
  sessions: [
    { pid: 101, peak: 0.49 },
    { pid: 102, peak: 0.25 },
    { pid: 103, peak: 0.64 },
  ],
  mic: { volume: 0.5, muted: false, peak: 0.2 },
};
const MIXER = {
  chat: { volume: 0.5, muted: false },
  media: { volume: 0.8, muted: false },
  chatmix: 0.4,
};

let scratch;
let browser;
const programs = [];

// `again` starts it anew in the folder of a program stopped with `keep`.
async function start(settings = { mixer: MIXER }, again = null) {
  const file = join(scratch, `stand-in-${programs.length}.json`);
  writeFileSync(file, JSON.stringify(STAND_IN));
  const program = await startProgram({ settings, env: { MIREVOLT_MIXER_STAND_IN: file }, dir: again });
  programs.push(program);
  program.standIn = () => {
    try {
      return JSON.parse(readFileSync(file, 'utf8'));
    } catch {
      return null; // not written yet
    }
  };
  return program;
}

async function openMixer(program, url = program.url) {
  const page = await browser.context.newPage();
  const calls = [];
  page.on('request', (req) => {
    const m = /\/invoke\/(mixer_[a-z_]+)/.exec(req.url());
    if (m && m[1] !== 'mixer_snapshot') calls.push([m[1], JSON.parse(req.postData())]);
  });
  await page.goto(`${url}#mixer`);
  await page.waitForSelector('.strip[data-channel="chat"] .app-chip');
  return { page, calls };
}

const chipsOf = (page, channel) =>
  page.$$eval(`.strip[data-channel="${channel}"] .app-name`, (names) => names.map((n) => n.textContent));
const sessionVolume = (program, pid) => program.standIn()?.sessions.find((s) => s.pid === pid)?.volume;
const savedMixer = (program) => JSON.parse(readFileSync(join(program.dir, 'Mirevolt', 'settings.json'), 'utf8')).mixer;

let skip = false;
before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'mirevolt-mixer-ui-'));
  browser = await launchBrowser();
  const probe = await start();
  if (!(await hasCommands(probe))) skip = 'the command layer does not answer get_settings yet';
});
after(async () => {
  await browser?.close();
  for (const p of programs) await p.stop();
  rmSync(scratch, { recursive: true, force: true });
});

describe('mixer page', () => {
  it('shows each application on its channel with its level', async (t) => {
    if (skip) return t.skip(skip);
    const { page } = await openMixer(programs[0]);
    await until('the chips on their strips', async () => {
      const [master, chat, media] = await Promise.all(['master', 'chat', 'media'].map((c) => chipsOf(page, c)));
      return master.join() === 'notes' && chat.join() === 'discord' && media.join() === 'spotify';
    });
    // The chip's bar is the square root of its peak; the master meter follows every application's peak.
    const bar = await page.$eval('.strip[data-channel="media"] .app-level', (el) => el.style.transform);
    assert.equal(bar, 'scaleX(0.5)');
    assert.equal(await page.$$eval('.strip .dot.on', (d) => d.length), 4, 'master, chat, media and the microphone are lit');
    await page.close();
  });

  it('opens the "Mover para" menu under its chip and keeps every strip name clear of its dot', async (t) => {
    if (skip) return t.skip(skip);
    const { page } = await openMixer(programs[0]);
    mkdirSync(SHOTS, { recursive: true });
    const chip = page.locator('.strip[data-channel="master"] .app-chip');
    await until('the notes chip', async () => (await chip.count()) === 1);
    for (const [suffix, size] of [['', { width: 1180, height: 760 }], ['-820', { width: 820, height: 760 }]]) {
      await page.setViewportSize(size);
      await page.waitForTimeout(150);
      await chip.click();
      const menu = page.locator('.app-menu');
      await until('the menu placed', async () => (await menu.count()) === 1 && (await menu.isVisible()));
      const [c, m] = [await chip.boundingBox(), await menu.boundingBox()];
      assert.ok(m.y >= c.y + c.height, `${size.width}: menu top ${m.y} under the chip's bottom ${c.y + c.height}`);
      assert.ok(m.y - (c.y + c.height) <= 30, `${size.width}: the menu stays by its chip`);
      assert.ok(m.x >= 0 && m.x + m.width <= size.width && m.y + m.height <= size.height, `${size.width}: inside the window`);
      // The menu is drawn over everything under it, and its first button is the one the click reaches.
      const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('.app-menu') !== null, [m.x + 20, m.y + m.height - 10]);
      assert.ok(hit, `${size.width}: the menu is on top`);
      await page.screenshot({ path: join(SHOTS, `mixer-menu${suffix}.png`) });

      // Where each name's text can be drawn (its text clipped to its box when it overflows) ends
      // before the dot of its strip.
      const names = await page.$$eval('.strip', (strips) =>
        strips.map((strip) => {
          const name = strip.querySelector('.strip-name');
          const range = document.createRange();
          range.selectNodeContents(name);
          const box = name.getBoundingClientRect();
          const clips = getComputedStyle(name).overflowX !== 'visible';
          const inkRight = clips ? Math.min(range.getBoundingClientRect().right, box.right) : range.getBoundingClientRect().right;
          return [name.textContent, inkRight, strip.querySelector('.dot').getBoundingClientRect().left];
        }),
      );
      assert.equal(names.length, 6);
      for (const [name, right, dot] of names) assert.ok(right <= dot, `${size.width}: ${name} ends at ${right}, its dot begins at ${dot}`);

      // A click elsewhere closes the menu.
      await page.mouse.click(5, size.height - 5);
      await until('the menu closed', async () => (await menu.count()) === 0);
    }
    await page.setViewportSize({ width: 1180, height: 760 });
    await page.close();
  });

  it('routes a chip dragged to Chat: the session takes the chat strip level and the route is stored at once', async (t) => {
    if (skip) return t.skip(skip);
    const program = programs[0];
    await until('the first mix', () => sessionVolume(program, 103) === 1);
    const { page, calls } = await openMixer(program);
    await page.dragAndDrop('.strip[data-channel="master"] .app-chip', '.strip[data-channel="chat"]');
    await until('the notes session at the chat level', () => sessionVolume(program, 103) === 0.5);
    await until('the chip under Chat', async () => (await chipsOf(page, 'chat')).includes('notes'));
    assert.equal(savedMixer(program).routes['notes.exe'], 'chat');
    // Either update puts the chip under Chat: the other may still be on its way.
    const persisted = () => calls.filter(([name]) => name === 'mixer_update').map(([, a]) => a.persist).sort();
    await until('the live and the stored update', () => persisted().length >= 2);
    assert.deepEqual(persisted(), [false, true]);
    await page.close();
  });

  it('resets the chat mix to 0 on a double click and stores it at once', async (t) => {
    if (skip) return t.skip(skip);
    const program = programs[0];
    const { page } = await openMixer(program);
    assert.equal(await page.textContent('.chatmix-label span'), 'favorecendo o chat');
    await page.dblclick('.chatmix input[type="range"]');
    await until('the balanced label', async () => (await page.textContent('.chatmix-label span')) === 'equilibrado');
    await until('chatmix 0 in the settings file', () => savedMixer(program).chatmix === 0);
    assert.equal((await program.invoke('get_settings')).body.mixer.chatmix, 0);
    await page.close();
  });

  it('sends the microphone fader to mixer_set_mic, which sets the default microphone', async (t) => {
    if (skip) return t.skip(skip);
    const program = programs[0];
    const { page, calls } = await openMixer(program);
    const fader = '.strip[data-channel="mic"] .fader-track';
    await until('the microphone strip', async () => (await page.$(fader)) !== null);
    await page.focus(fader);
    await page.keyboard.press('ArrowUp');
    await until('the microphone at 55 %', () => Math.abs((program.standIn()?.mic?.volume ?? 0) - 0.55) < 1e-6);
    // The microphone may change before the browser has told of the request that changed it.
    const sent = await until('the mixer_set_mic call', () => calls.find(([name]) => name === 'mixer_set_mic'));
    assert.deepEqual(sent, ['mixer_set_mic', { volume: 0.55, muted: false }]);
    await page.close();
  });

  it('keeps stored routes over a restart', async (t) => {
    if (skip) return t.skip(skip);
    const mixer = savedMixer(programs[0]);
    assert.equal(mixer.routes['notes.exe'], 'chat');
    const again = await start({ mixer });
    const { page } = await openMixer(again);
    await until('notes under Chat after the restart', async () => (await chipsOf(page, 'chat')).includes('notes'));
    await until('the notes session at the chat level', () => sessionVolume(again, 103) === 0.5);
    await page.close();
  });

  it('keeps every channel name whole and every hint readable, each word on one line, at 1180x760 and 800x600', async (t) => {
    if (skip) return t.skip(skip);
    const { page } = await openMixer(programs[0]);
    for (const [suffix, size] of [['-1180', { width: 1180, height: 760 }], ['-800', { width: 800, height: 600 }]]) {
      await page.setViewportSize(size);
      await page.waitForTimeout(150);
      const strips = await page.$$eval('.strip', (all) =>
        all.map((strip) => {
          const name = strip.querySelector('.strip-name');
          const hint = strip.querySelector('.strip-hint');
          // A word broken over two lines has a box on each.
          const text = hint.firstChild;
          const broken = [];
          for (const m of hint.textContent.matchAll(/\S+/g)) {
            const range = document.createRange();
            range.setStart(text, m.index);
            range.setEnd(text, m.index + m[0].length);
            if (range.getClientRects().length > 1) broken.push(m[0]);
          }
          return {
            name: name.textContent,
            nameCut: name.scrollWidth > name.clientWidth,
            hint: hint.textContent,
            hintCut: hint.scrollWidth > hint.clientWidth || hint.scrollHeight > hint.clientHeight,
            broken,
          };
        }),
      );
      assert.equal(strips.length, 6);
      for (const { name, nameCut, hint, hintCut, broken } of strips) {
        assert.ok(!nameCut, `${size.width}: ${name} is cut`);
        assert.ok(!hintCut, `${size.width}: ${name}: "${hint}" is cut`);
        assert.deepEqual(broken, [], `${size.width}: ${name}: words broken in "${hint}"`);
      }
      await page.screenshot({ path: join(SHOTS, `mixer${suffix}.png`) });
      // The row's far end, where the microphone strip stands once the row scrolls sideways.
      await page.$eval('.mixer', (row) => row.scrollTo(row.scrollWidth, 0));
      await page.screenshot({ path: join(SHOTS, `mixer${suffix}-end.png`) });
      await page.$eval('.mixer', (row) => row.scrollTo(0, 0));
    }
    await page.setViewportSize({ width: 1180, height: 760 });
    await page.close();
  });

  it('moves an app to another channel by keyboard alone, the focus going where a keyboard user needs it', async (t) => {
    if (skip) return t.skip(skip);
    const program = programs[0];
    const { page } = await openMixer(program);
    await until('the notes chip', async () => (await chipsOf(page, 'chat')).includes('notes'));
    const focusedChip = () => page.evaluate(() => document.activeElement?.querySelector?.(':scope > .app-name')?.textContent ?? null);
    const focusedItem = () => page.evaluate(() => (document.activeElement?.closest('.app-menu') ? document.activeElement.textContent : null));
    for (let i = 0; i < 40 && (await focusedChip()) !== 'notes'; i++) await page.keyboard.press('Tab');
    assert.equal(await focusedChip(), 'notes', 'Tab reaches the chip');
    // Enter opens the menu with the focus already on the first channel offered.
    await page.keyboard.press('Enter');
    await until('the menu', async () => (await page.locator('.app-menu').count()) === 1);
    await until('the focus in the menu', async () => (await focusedItem()) === 'Sem canal (Geral)');
    await page.keyboard.press('Tab');
    assert.equal(await focusedItem(), 'Jogo');
    await page.keyboard.press('Tab');
    assert.equal(await focusedItem(), 'Mídia', 'the chip\'s own channel is passed over');
    await page.keyboard.press('Enter');
    await until('the chip under Mídia', async () => (await chipsOf(page, 'media')).includes('notes'));
    await until('the route stored', () => savedMixer(program).routes['notes.exe'] === 'media');
    // The focus follows the chip to its new strip instead of falling to the page.
    await page.waitForTimeout(300);
    assert.equal(await focusedChip(), 'notes');
    assert.equal(await page.evaluate(() => document.activeElement.closest('.strip').dataset.channel), 'media');

    // Tab out of the last entry closes the menu.
    await page.keyboard.press('Enter');
    await until('the focus in the menu again', async () => (await focusedItem()) === 'Sem canal (Geral)');
    for (let i = 0; i < 4; i++) await page.keyboard.press('Tab');
    assert.equal(await focusedItem(), null, 'the focus has left the menu');
    await until('the menu closed by Tab', async () => (await page.locator('.app-menu').count()) === 0);

    // Escape closes a menu opened by keyboard and leaves the focus on its chip.
    const chip = page.locator('.strip[data-channel="media"] .app-chip', { hasText: 'notes' });
    await chip.focus();
    await page.keyboard.press('Enter');
    await until('the menu again', async () => (await page.locator('.app-menu').count()) === 1);
    await page.keyboard.press('Escape');
    await until('the menu closed', async () => (await page.locator('.app-menu').count()) === 0);
    assert.equal(await focusedChip(), 'notes');
    await page.close();
  });

  it('shows a mix stored by another page, and a move on this one writes the other page\'s levels as they are', async (t) => {
    if (skip) return t.skip(skip);
    const pct = (page, channel) => page.textContent(`.strip[data-channel="${channel}"] .pct`);
    const near = (v, want) => Math.abs((v ?? -1) - want) < 1e-6;
    // [case, B hears the program's events]: without them B learns of A's changes only by reading
    // before it stores its own.
    for (const [what, events] of [['B listening', true], ['B deaf', false]]) {
      const program = await start();
      const { page: a } = await openMixer(program);
      // B in a browser of its own: a clock is held for every page of a browser.
      const bBrowser = await launchBrowser();
      t.after(() => bBrowser.close());
      const b = await bBrowser.context.newPage();
      if (!events) await b.route((url) => url.pathname === '/events', (route) => route.abort());
      await b.goto(`${program.url}#mixer`);
      await b.waitForSelector('.strip[data-channel="chat"] .app-chip');
      assert.equal(await pct(b, 'chat'), '50%', what);

      // A lowers Chat to 30 % by keyboard; B shows it without being touched.
      await a.focus('.strip[data-channel="chat"] .fader-track');
      for (let i = 0; i < 4; i += 1) await a.keyboard.press('ArrowDown');
      await until(`${what}: chat 30 % stored`, () => near(savedMixer(program).chat?.volume, 0.3));
      if (events) await until(`${what}: B shows chat 30 %`, async () => (await pct(b, 'chat')) === '30%');

      // B moves Mídia: its live update goes out at once; then Jogo is muted elsewhere while B's save
      // still waits.
      // B's clock is held, so that the other change surely lands while B's move waits for its save.
      await b.clock.install();
      await b.clock.pauseAt(Date.now() + 1000);
      await b.focus('.strip[data-channel="media"] .fader-track');
      const live = b.waitForResponse((r) => r.url().includes('/invoke/mixer_update'));
      await b.keyboard.press('ArrowUp');
      await b.clock.runFor(100);
      await live;
      assert.ok(near(savedMixer(program).chat.volume, 0.3), `${what}: B's live update wrote back chat`);
      // Another page's store (as A's page would send it): Jogo muted.
      const inForce = (await program.invoke('get_settings')).body.mixer;
      const stored = await program.invoke('mixer_update', { mixer: { ...inForce, game: { ...inForce.game, muted: true } }, persist: true });
      assert.equal(stored.status, 200, JSON.stringify(stored.body));
      const save = b.waitForResponse((r) => r.url().includes('/invoke/mixer_update') && JSON.parse(r.request().postData()).persist);
      await b.clock.runFor(1000);
      await save;
      assert.ok(near(savedMixer(program).media?.volume, 0.85), `${what}: media 85 % stored`);
      const m = savedMixer(program);
      assert.deepEqual([m.chat.volume, m.game.muted], [0.3, true], `${what}: B keeps what A stored`);
      await until(`${what}: A shows media 85 %`, async () => (await pct(a, 'media')) === '85%');
      await until(`${what}: A shows game muted`, async () => (await pct(a, 'game')) === 'Mudo');
      if (events) await until(`${what}: B shows game muted`, async () => (await pct(b, 'game')) === 'Mudo');
      await a.close();
      await b.close();
    }
  });

  it('stores a move made just before the page goes away, which other pages then show and a restart keeps', async (t) => {
    if (skip) return t.skip(skip);
    // [how the page goes within 100 ms of the move]
    const cases = [
      ['reload', (page) => page.reload({ waitUntil: 'commit' })],
      ['close', (page) => page.close({ runBeforeUnload: true })],
    ];
    for (const [how, leave] of cases) {
      const program = await start();
      const { page: other } = await openMixer(program);
      const { page } = await openMixer(program);
      const pct = (p, channel) => p.textContent(`.strip[data-channel="${channel}"] .pct`);
      await page.focus('.strip[data-channel="chat"] .fader-track');
      for (let i = 0; i < 2; i += 1) await page.keyboard.press('ArrowDown');
      await leave(page);
      const near = (v) => Math.abs((v ?? -1) - 0.4) < 1e-6;
      await until(`${how}: the other page shows chat 40 %`, async () => (await pct(other, 'chat')) === '40%');
      assert.ok(near(savedMixer(program).chat.volume), `${how}: stored ${savedMixer(program).chat.volume}`);
      await other.close();
      if (!page.isClosed()) await page.close();

      await program.stop({ keep: true });
      const again = await start(null, program.dir);
      assert.ok(near((await again.invoke('get_settings')).body.mixer.chat.volume), `${how}: after a restart`);
      await until(`${how}: the chat session at 40 % after the restart`, () => near(sessionVolume(again, 101)));
    }
  });

  it('reads the stored mix again when the program comes back, and sends a move made while it was away', async (t) => {
    if (skip) return t.skip(skip);
    const relay = await startRelay();
    const first = await start({ mixer: MIXER });
    let second = null;
    try {
      relay.point(first);
      const { page } = await openMixer(first, relay.url);
      const pct = (channel) => page.textContent(`.strip[data-channel="${channel}"] .pct`);
      assert.equal(await pct('chat'), '50%');
      const game = await pct('game');
      await first.stop({ keep: true });
      await until('the notice', async () => (await page.locator('.notice.not-answering').count()) === 1, 15000);

      // Meanwhile the stored chat became 30 %, and the person moves the game fader.
      const file = join(first.dir, 'Mirevolt', 'settings.json');
      const settings = JSON.parse(readFileSync(file, 'utf8'));
      settings.mixer.chat.volume = 0.3;
      writeFileSync(file, JSON.stringify(settings));
      await page.focus('.strip[data-channel="game"] .fader-track');
      await page.keyboard.press('ArrowDown');
      const moved = Math.round(Number(game.replace('%', '')) - 5);
      assert.equal(await pct('game'), `${moved}%`);

      second = await start(null, first.dir);
      relay.point(second);
      await until('the stored chat shown', async () => (await pct('chat')) === '30%', 15000);
      await until('the move made meanwhile stored', () => Math.abs((savedMixer(second).game?.volume ?? -1) - moved / 100) < 1e-6, 15000);
      assert.equal(savedMixer(second).chat.volume, 0.3, 'the stale chat is not written back');
      assert.equal(await pct('game'), `${moved}%`);

      // The next move writes the stored chat as it is.
      await page.focus('.strip[data-channel="media"] .fader-track');
      await page.keyboard.press('ArrowUp');
      await until('the media move stored', () => Math.abs((savedMixer(second).media?.volume ?? -1) - 0.85) < 1e-6);
      assert.equal(savedMixer(second).chat.volume, 0.3);
      await page.close();
    } finally {
      relay.point(null);
      await relay.close();
    }
  });
});
