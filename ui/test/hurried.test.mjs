// The pages under hurried hands, in Chromium against the Linux program: double clicks at a person's
// speed, edits with an event from the program in the middle, numbers typed key by key and left by
// reloading or closing the page, the event stream dropped, and the program stopped and started again
// under an open page.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, truncateSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { SHOTS, hasCommands, launchBrowser, onlyLeaveStepOnceGoing, personDoubleClick, startProgram, startRelay, until } from './harness.mjs';

const GAMES = ['alfa', 'beta', 'gama', 'delta'].map((name) => ({
  name: name[0].toUpperCase() + name.slice(1),
  exe: `${name}.exe`,
  path: `C:\\Jogos\\${name}.exe`,
  capture_enabled: true,
  manual: true,
  hotkey: null,
}));

let program;
let browser;
let skip = false;
before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  program = await startProgram({ settings: { games: GAMES } });
  browser = await launchBrowser();
  if (!(await hasCommands(program))) skip = 'the command layer does not answer get_settings yet';
});
after(async () => {
  await browser?.close();
  await program?.stop();
});

const stored = async (p = program) => (await p.invoke('get_settings')).body;
const toastText = (page) => page.textContent('.toast.show').catch(() => null);
const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
const row = (page, title) => page.locator('.row', { has: page.locator('.desc .title', { hasText: exactly(title) }) });

async function storeGames(games) {
  const s = await stored();
  const saved = await program.invoke('save_settings', { new: { ...s, games } });
  assert.equal(saved.status, 200, JSON.stringify(saved.body));
}

async function open(fragment, url = program.url) {
  const page = await browser.context.newPage();
  await page.goto(url + fragment);
  await page.waitForSelector('.rail a.active');
  return page;
}

function recordSaves(page) {
  const saves = [];
  page.on('request', (req) => {
    if (req.method() === 'POST' && req.url().includes('/invoke/save_settings')) saves.push(JSON.parse(req.postData()));
  });
  return saves;
}

const gameRows = (page) => page.$$eval('.games tbody tr .game-name span:nth-child(2)', (els) => els.map((e) => e.textContent));

describe('games page', () => {
  it('removes only the game clicked, however fast the clicks come, and takes a later removal', async (t) => {
    if (skip) return t.skip(skip);
    // [how the person clicks "Remover" on the first row]
    const cases = [
      ['a double click', (button) => button.dblclick()],
      ['two clicks 150 ms apart', async (button, page) => {
        const box = await button.boundingBox();
        const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
        await page.mouse.click(x, y);
        await page.waitForTimeout(150);
        await page.mouse.click(x, y);
      }],
    ];
    for (const [how, clickTwice] of cases) {
      await storeGames(GAMES);
      const page = await open('#games');
      const saves = recordSaves(page);
      await until('the rows', async () => (await gameRows(page)).length === 4);
      await clickTwice(page.locator('.games tbody tr').first().getByRole('button', { name: 'Remover' }), page);
      await until(`${how}: the save`, () => saves.length === 1);
      await until(`${how}: the toast`, async () => (await toastText(page)) === 'Configurações salvas');
      await page.waitForTimeout(700);
      assert.deepEqual((await stored()).games.map((g) => g.exe), ['beta.exe', 'gama.exe', 'delta.exe'], how);
      assert.deepEqual(await gameRows(page), ['Beta', 'Gama', 'Delta'], how);
      assert.equal(saves.length, 1, how);

      // A removal a moment later is a person's second choice and is taken.
      await page.locator('.games tbody tr').first().getByRole('button', { name: 'Remover' }).click();
      await until(`${how}: the second removal stored`, async () => (await stored()).games.length === 2);
      assert.deepEqual((await stored()).games.map((g) => g.exe), ['gama.exe', 'delta.exe'], how);
      await page.close();
    }
  });

  it('saves an edit whatever the program announces during the save delay, and shows it throughout', async (t) => {
    if (skip) return t.skip(skip);
    // [edit, what the list must hold afterwards]
    const cases = [
      ['the capture switch of Gama', (page) => page.locator('.games tbody tr', { hasText: 'Gama' }).locator('.switch').click(),
        (games) => games.find((g) => g.exe === 'gama.exe')?.capture_enabled === false],
      ['"Remover" on Beta', (page) => page.locator('.games tbody tr', { hasText: 'Beta' }).getByRole('button', { name: 'Remover' }).click(),
        (games) => games.length === 3 && !games.some((g) => g.exe === 'beta.exe')],
    ];
    for (const [what, edit, holds] of cases) {
      await storeGames(GAMES);
      const page = await browser.context.newPage();
      // The page's clock is held while the edit waits for its save, so that the program's event and the
      // page's reading of it surely fall inside the delay however busy the machine is.
      await page.clock.install();
      await page.goto(program.url + '#games');
      await until('the rows', async () => (await gameRows(page).catch(() => [])).length === 4);
      const saves = recordSaves(page);
      await page.clock.pauseAt(Date.now() + 1000);
      await edit(page);
      const reread = page.waitForResponse((r) => r.url().includes('/invoke/get_settings'));
      // A hotkey's action: the program changes state and says "state-changed".
      const action = await program.invoke('trigger_action', { action: 'toggle_mic' });
      assert.equal(action.status, 200, JSON.stringify(action.body));
      await reread;
      await page.waitForTimeout(200);
      assert.equal(saves.length, 0, `${what}: still inside the save delay`);
      const shown = await page.$$eval('.games tbody tr', (rows) =>
        rows.map((r) => ({ exe: r.querySelector('.path').textContent.replace(/^.*\\/, ''), capture_enabled: r.querySelector('.switch input').checked })),
      );
      assert.ok(holds(shown), `${what}: the page shows the edit after the event: ${JSON.stringify(shown)}`);

      await page.clock.resume();
      await until(`${what}: the save`, () => saves.length === 1);
      assert.ok(holds(saves[0].new.games), `${what}: the save carries the edit`);
      await until(`${what}: the toast`, async () => (await toastText(page)) === 'Configurações salvas');
      assert.ok(holds((await stored()).games), `${what}: stored`);
      await page.close();
    }
    await program.invoke('trigger_action', { action: 'toggle_mic' });
  });
});

describe('settings page numbers', () => {
  it('stores a number typed key by key when the page is reloaded or closed before the field is left', async (t) => {
    if (skip) return t.skip(skip);
    // [how the page goes, the field, typed, stored]
    const cases = [
      ['reload', 'Limite de armazenamento (GB)', 'Armazenamento', '75', (s) => s.storage.max_gb, 75],
      ['close', 'Limite de armazenamento (GB)', 'Armazenamento', '2,5', (s) => s.storage.max_gb, 3],
      ['reload', 'Bitrate manual (kbps)', 'Gravação', '9000', (s) => s.recording.bitrate_kbps, 9000],
      // The page changes under the field: a link, the browser's back, the program's "navigate".
      ['link', 'Limite de armazenamento (GB)', 'Armazenamento', '63', (s) => s.storage.max_gb, 63],
      ['back', 'Bitrate manual (kbps)', 'Gravação', '7.500', (s) => s.recording.bitrate_kbps, 7500],
      ['navigate', 'Limite de armazenamento (GB)', 'Armazenamento', '64', (s) => s.storage.max_gb, 64],
    ];
    const s0 = await stored();
    await program.invoke('save_settings', { new: { ...s0, recording: { ...s0.recording, bitrate_auto: false } } });
    for (const [how, title, tab, typed, read, want] of cases) {
      const page = await open(how === 'back' ? '#home' : '#settings');
      if (how === 'back') await page.click('.rail a[href="#settings"]');
      await page.getByRole('tab', { name: tab }).click();
      const saves = recordSaves(page);
      const field = row(page, title).locator('input');
      await field.click();
      await field.press('Control+A');
      await page.keyboard.type(typed, { delay: 60 });
      assert.equal(await field.inputValue(), typed);
      await page.waitForTimeout(500);
      assert.equal(saves.length, 0, `${how} ${typed}: nothing is saved while the field is being typed in`);
      if (how === 'reload') await page.reload();
      else if (how === 'close') await page.close({ runBeforeUnload: true });
      else if (how === 'link') await page.click('.rail a[href="#clips"]');
      else if (how === 'back') await page.goBack();
      else await page.evaluate(() => (window.location.hash = 'mixer')); // the "navigate" event's path
      await until(`${how}: ${typed} stored as ${want}`, async () => read(await stored()) === want);
      if (how !== 'reload' && how !== 'close') {
        assert.notEqual(await page.textContent('.rail a.active span'), 'Ajustes', how);
        await page.close();
      }
      if (how === 'reload') {
        await page.getByRole('tab', { name: tab }).click();
        assert.equal(await row(page, title).locator('input').inputValue(), String(want));
        await page.close();
      }
    }
  });
});

describe('two settings pages', () => {
  const checked = (page, title) => row(page, title).locator('input').isChecked();
  const openOn = async (tab, { events = true } = {}) => {
    const page = await browser.context.newPage();
    // Without its event stream a page learns of another's change only by reading before it saves.
    if (!events) await page.route((url) => url.pathname === '/events', (route) => route.abort());
    await page.goto(program.url + '#settings');
    await page.waitForSelector('.rail a.active');
    await page.getByRole('tab', { name: tab }).click();
    return page;
  };

  it('each shows what the other stored, and a save of one never undoes the other\'s change', async (t) => {
    if (skip) return t.skip(skip);
    const s0 = await stored();
    await program.invoke('save_settings', {
      new: { ...s0, recording: { ...s0.recording, bitrate_auto: false, bitrate_kbps: 20000, resolution: '1080p', fps: 60 } },
    });
    // [case, B hears the program's events]
    for (const [what, events] of [['B listening', true], ['B deaf', false]]) {
      // A switch on Sistema: A turns "Notificações" over, B then turns "Sons de aviso" over.
      const start = await stored();
      const a = await openOn('Sistema');
      const b = await openOn('Sistema', { events });
      await row(a, 'Notificações').locator('.switch').click();
      await until(`${what}: A's switch stored`, async () => (await stored()).general.notifications === !start.general.notifications);
      if (events) await until(`${what}: B shows A's switch`, async () => (await checked(b, 'Notificações')) === !start.general.notifications);
      await row(b, 'Sons de aviso').locator('.switch').click();
      await until(`${what}: B's switch stored`, async () => (await stored()).general.sounds === !start.general.sounds);
      assert.equal((await stored()).general.notifications, !start.general.notifications, `${what}: B undid A's switch`);
      await until(`${what}: B shows both`, async () => (await checked(b, 'Notificações')) === !start.general.notifications);
      await until(`${what}: A shows B's switch`, async () => (await checked(a, 'Sons de aviso')) === !start.general.sounds);

      // A number typed key by key on A, then a choice on B.
      const kbps = events ? 7500 : 8500;
      await a.getByRole('tab', { name: 'Gravação' }).click();
      await b.getByRole('tab', { name: 'Gravação' }).click();
      const aField = row(a, 'Bitrate manual (kbps)').locator('input');
      await aField.click();
      await aField.press('Control+A');
      await a.keyboard.type(String(kbps), { delay: 50 });
      await aField.press('Tab');
      await until(`${what}: ${kbps} stored`, async () => (await stored()).recording.bitrate_kbps === kbps);
      if (events) await until(`${what}: B shows ${kbps}`, async () => (await row(b, 'Bitrate manual (kbps)').locator('input').inputValue()) === String(kbps));
      const resolution = events ? '720p' : '900p';
      await row(b, 'Resolução').locator('select').selectOption(resolution);
      await until(`${what}: ${resolution} stored`, async () => (await stored()).recording.resolution === resolution);
      assert.equal((await stored()).recording.bitrate_kbps, kbps, `${what}: B wrote back its old bitrate`);
      await a.close();
      await b.close();
    }
  });

  it('leaves a field being typed alone when another page stores a change, and stores both', async (t) => {
    if (skip) return t.skip(skip);
    const fps = async () => ((await stored()).recording.fps === 30 ? 24 : 30);
    const otherClips = join(program.dir, 'clipes-de-A');
    const typedClips = join(program.dir, 'clipes-de-B');
    // [B's field on Armazenamento, typed before the change, typed after it, what A stores meanwhile (on
    // its tab), B's value stored, A's change kept (a change of B's own field gives way to B's later one)]
    const cases = [
      ['Limite de armazenamento (GB)', '4', '2', 'Gravação',
        async (a) => {
          const want = await fps();
          await row(a, 'FPS').locator('select').selectOption(String(want));
          await until("A's choice stored", async () => (await stored()).recording.fps === want);
          return (s) => s.recording.fps === want;
        },
        (s) => s.storage.max_gb === 42],
      ['Pasta dos clipes', typedClips.slice(0, -3), typedClips.slice(-3), 'Armazenamento',
        async (a) => {
          const field = row(a, 'Pasta dos clipes').locator('input');
          await field.click();
          await field.press('Control+A');
          await a.keyboard.type(otherClips);
          await field.press('Tab');
          await until('A\'s folder stored', async () => (await stored()).storage.clips_dir === otherClips);
          return () => true;
        },
        (s) => s.storage.clips_dir === typedClips],
    ];
    for (const [title, first, rest, aTab, aChange, bStored] of cases) {
      const a = await openOn(aTab);
      const b = await openOn('Armazenamento');
      const field = row(b, title).locator('input');
      await field.click();
      await field.press('Control+A');
      await b.keyboard.type(first, { delay: 20 });
      const reread = b.waitForResponse((r) => r.url().includes('/invoke/get_settings'));
      const aKept = await aChange(a);
      await reread;
      await b.waitForTimeout(100);
      assert.equal(await field.inputValue(), first, `${title}: the field being typed in keeps its text`);
      await b.keyboard.type(rest, { delay: 20 });
      await field.press('Tab');
      await until(`${title}: B's value stored`, async () => bStored(await stored()));
      assert.ok(aKept(await stored()), `${title}: B wrote back what A changed`);
      await a.close();
      await b.close();
    }
    // The clips folder the later tests use.
    const s = await stored();
    await program.invoke('save_settings', { new: { ...s, storage: { ...s.storage, clips_dir: program.clips } } });
  });
});

describe('storage limit', () => {
  it('reads "1.000" as a thousand and deletes nothing; a limit that would delete clips is stored only once confirmed', async (t) => {
    if (skip) return t.skip(skip);
    // Three clips of 600 MB (sparse files), the oldest first; 50 GB limit, cleanup on.
    const dir = join(program.clips, 'Jogo');
    mkdirSync(dir, { recursive: true });
    const clips = ['Jogo_1', 'Jogo_2', 'Jogo_3'].map((name, i) => {
      const path = join(dir, `${name}.mp4`);
      writeFileSync(path, '');
      truncateSync(path, 600e6);
      const when = Date.now() / 1000 - 3600 + i * 60;
      utimesSync(path, when, when);
      return path;
    });
    const left = () => clips.filter((c) => existsSync(c)).length;
    const s0 = await stored();
    await program.invoke('save_settings', { new: { ...s0, storage: { ...s0.storage, max_gb: 50, auto_cleanup: true } } });
    const page = await open('#settings');
    await page.getByRole('tab', { name: 'Armazenamento' }).click();
    const limit = row(page, 'Limite de armazenamento (GB)').locator('input');
    const typeLimit = async (text) => {
      await limit.click();
      await limit.press('Control+A');
      if (text === '') await limit.press('Backspace');
      else await page.keyboard.type(text, { delay: 40 });
    };

    await typeLimit('1.000');
    await limit.press('Tab');
    await until('1000 stored', async () => (await stored()).storage.max_gb === 1000);
    await page.waitForTimeout(3000);
    assert.equal(left(), 3, '"1.000" deletes nothing');
    assert.equal(await page.locator('.modal.confirm').count(), 0);

    // Emptied and left by a click elsewhere: refused, the stored value stays.
    await typeLimit('');
    await page.locator('.page-head h1').click();
    await until('the refusal', async () => (await toastText(page)) === 'Digite um número; use vírgula ou ponto para as casas decimais.');
    await page.waitForTimeout(500);
    assert.equal((await stored()).storage.max_gb, 1000);
    assert.equal(await limit.inputValue(), '1000');

    // 1 GB would delete the two oldest clips: the page asks, with the safe answer focused.
    const dialog = page.locator('.modal.confirm');
    await typeLimit('1');
    await limit.press('Tab');
    await until('the question', async () => (await dialog.count()) === 1);
    assert.equal(await dialog.locator('.confirm-text').textContent(),
      'Com o limite de 1 GB e a limpeza automática ligada, 2 clipes (1,2 GB) serão excluídos agora, dos mais antigos para os mais novos.');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancelar');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Excluir 2 clipes e salvar');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Cancelar', 'Tab stays in the question');
    await page.screenshot({ path: join(SHOTS, 'settings-cleanup-confirm.png') });
    await page.keyboard.press('Escape');
    await until('the question gone', async () => (await dialog.count()) === 0);
    await page.waitForTimeout(1500);
    assert.equal((await stored()).storage.max_gb, 1000, 'Escape stores nothing');
    assert.equal(left(), 3);
    assert.equal(await limit.inputValue(), '1000');

    // Asked again and confirmed: stored, and the cleanup deletes the two oldest.
    await typeLimit('1');
    await limit.press('Enter');
    await until('the question again', async () => (await dialog.count()) === 1);
    await dialog.getByRole('button', { name: 'Excluir 2 clipes e salvar' }).click();
    await until('1 stored', async () => (await stored()).storage.max_gb === 1);
    await until('the two oldest deleted', () => left() === 1 && existsSync(clips[2]), 10000);

    // Switching the cleanup on over the limit asks as well; cancelled, the switch stays off.
    const cleanup = row(page, 'Limpeza automática');
    await cleanup.locator('.switch').click();
    await until('the cleanup off stored', async () => (await stored()).storage.auto_cleanup === false);
    assert.equal(await dialog.count(), 0, 'switching it off deletes nothing and asks nothing');
    for (const [i, name] of ['Jogo_4', 'Jogo_5'].entries()) {
      const path = join(dir, `${name}.mp4`);
      writeFileSync(path, '');
      truncateSync(path, 600e6);
      const when = Date.now() / 1000 - 7200 + i * 60;
      utimesSync(path, when, when);
      clips.push(path);
    }
    await cleanup.locator('.switch').click();
    await until('the question for the switch', async () => (await dialog.count()) === 1);
    assert.match(await dialog.locator('.confirm-text').textContent(), /, 2 clipes \(1,2 GB\) serão excluídos agora/);
    await dialog.getByRole('button', { name: 'Cancelar' }).click();
    await until('the question gone again', async () => (await dialog.count()) === 0);
    assert.equal(await cleanup.locator('input').isChecked(), false);
    await page.waitForTimeout(1000);
    assert.equal((await stored()).storage.auto_cleanup, false);
    assert.equal(left(), 3);
    await page.close();
    const s1 = await stored();
    await program.invoke('save_settings', { new: { ...s1, storage: { ...s1.storage, max_gb: 50, auto_cleanup: false } } });
  });
});

describe('storage limit, another page meanwhile', () => {
  it('never deletes more than the question said, nor a favourite protected when it was answered', async (t) => {
    if (skip) return t.skip(skip);
    // Four clips of 600 MB (sparse files), the three oldest favourites; a limit of 1 GB makes one go
    // while favourites are protected, three once they are not.
    rmSync(program.clips, { recursive: true, force: true });
    const dir = join(program.clips, 'Fav');
    mkdirSync(dir, { recursive: true });
    const clips = ['Fav_1', 'Fav_2', 'Fav_3', 'Fav_4'].map((name) => join(dir, `${name}.mp4`));
    const place = () =>
      clips.forEach((path, i) => {
        if (existsSync(path)) return;
        writeFileSync(path, '');
        truncateSync(path, 600e6);
        const when = Date.now() / 1000 - 3600 + i * 60;
        utimesSync(path, when, when);
      });
    const gone = () => clips.filter((c) => !existsSync(c));
    const s0 = await stored();
    const base = { ...s0.storage, max_gb: 50, auto_cleanup: true, protect_favorites: true };
    place();
    for (const f of clips.slice(0, 3)) assert.equal((await program.invoke('toggle_favorite', { path: f })).body, true);
    const question = (page) => page.locator('.modal.confirm');
    const text = (count, gb, verb) =>
      `Com o limite de 1 GB e a limpeza automática ligada, ${count} (${gb} GB) ${verb} agora, dos mais antigos para os mais novos.`;

    // [case, A hears the program's events, what A is asked once B has turned protection off, its button,
    // the clips deleted once A agrees]
    const cases = [
      ['A listening: the question follows', true, text('3 clipes', '1,8', 'serão excluídos'), 'Excluir 3 clipes e salvar', clips.slice(0, 3)],
      // A cannot hear B's change: it agrees to one clip, the program refuses the grown cleanup and A
      // is asked again.
      ['A deaf: asked again', false, text('3 clipes', '1,8', 'serão excluídos'), 'Cancelar', []],
    ];
    for (const [what, events, asked, answer, deleted] of cases) {
      place();
      await program.invoke('save_settings', { new: { ...(await stored()), storage: base } });
      const a = await browser.context.newPage();
      if (!events) await a.route((url) => url.pathname === '/events', (route) => route.abort());
      await a.goto(program.url + '#settings');
      await a.waitForSelector('.rail a.active');
      await a.getByRole('tab', { name: 'Armazenamento' }).click();
      const limit = row(a, 'Limite de armazenamento (GB)').locator('input');
      await limit.click();
      await limit.press('Control+A');
      await a.keyboard.type('1', { delay: 40 });
      await limit.press('Tab');
      await until(`${what}: the question`, async () => (await question(a).count()) === 1);
      assert.equal(await question(a).locator('.confirm-text').textContent(), text('1 clipe', '0,6', 'será excluído'), what);

      // B turns "Proteger favoritos" off while A's question is open: under a limit of 50 GB nothing goes.
      const b = await open('#settings');
      await b.getByRole('tab', { name: 'Armazenamento' }).click();
      await row(b, 'Proteger favoritos').locator('.switch').click();
      await until(`${what}: B's change stored`, async () => (await stored()).storage.protect_favorites === false);
      await b.close();
      if (events) {
        await until(`${what}: the question worked out again`, async () => (await question(a).locator('.confirm-text').textContent()) === asked);
      } else {
        await a.waitForTimeout(500);
        await question(a).getByRole('button', { name: 'Excluir 1 clipe e salvar' }).click();
        await until(`${what}: the refusal`, async () => (await toastText(a))?.startsWith('A limpeza automática excluiria agora mais clipes do que o confirmado (3 em vez de 1)'));
        await until(`${what}: asked again`, async () => (await question(a).count()) === 1 && (await question(a).locator('.confirm-text').textContent()) === asked);
        assert.deepEqual(gone(), [], `${what}: nothing deleted on a refused save`);
      }
      await question(a).getByRole('button', { name: answer }).click();
      if (deleted.length > 0) await until(`${what}: deleted`, () => gone().length >= deleted.length, 10000);
      await a.waitForTimeout(1000);
      assert.deepEqual(gone(), deleted, what);
      assert.equal((await stored()).storage.max_gb, deleted.length > 0 ? 1 : 50, what);
      await a.close();
    }
    for (const f of clips.slice(0, 3)) await program.invoke('toggle_favorite', { path: f });
    await program.invoke('save_settings', { new: { ...(await stored()), storage: { ...base, auto_cleanup: false } } });
  });
});

// The clips folder holding only `count` clips of `bytes` each (sparse files) in the folder of `game`,
// the oldest first, a minute apart; their paths.
function onlyClips(game, count, bytes) {
  rmSync(program.clips, { recursive: true, force: true });
  const dir = join(program.clips, game);
  mkdirSync(dir, { recursive: true });
  return Array.from({ length: count }, (_, i) => {
    const path = join(dir, `${game}_${i + 1}.mp4`);
    writeFileSync(path, '');
    truncateSync(path, bytes);
    const when = Date.now() / 1000 - 3600 + i * 60;
    utimesSync(path, when, when);
    return path;
  });
}

describe('storage limit, one clip', () => {
  it('asks before a single clip would go, the newest too when the others are favourites', async (t) => {
    if (skip) return t.skip(skip);
    // Only this test's clips: three of 400 MB, the oldest first; a limit of 1 GB leaves room for two.
    const clips = onlyClips('Um', 3, 400e6);
    const s0 = await stored();
    const base = { ...s0.storage, max_gb: 50, auto_cleanup: true, protect_favorites: true };
    // [case, clips marked as favourites, the clip that goes]
    const cases = [
      ['the oldest', [], clips[0]],
      ['the newest, the others favourites', [clips[0], clips[1]], clips[2]],
    ];
    for (const [what, favourites, goes] of cases) {
      await program.invoke('save_settings', { new: { ...(await stored()), storage: base } });
      for (const f of favourites) assert.equal((await program.invoke('toggle_favorite', { path: f })).body, true, what);
      const page = await open('#settings');
      await page.getByRole('tab', { name: 'Armazenamento' }).click();
      const limit = row(page, 'Limite de armazenamento (GB)').locator('input');
      const dialog = page.locator('.modal.confirm');
      await limit.click();
      await limit.press('Control+A');
      await page.keyboard.type('1', { delay: 40 });
      await limit.press('Tab');
      await until(`${what}: the question`, async () => (await dialog.count()) === 1);
      assert.equal(await dialog.locator('.confirm-text').textContent(),
        'Com o limite de 1 GB e a limpeza automática ligada, 1 clipe (0,4 GB) será excluído agora, dos mais antigos para os mais novos.', what);
      await page.waitForTimeout(1000);
      assert.equal((await stored()).storage.max_gb, 50, `${what}: nothing stored while it asks`);
      assert.ok(clips.every((c) => existsSync(c)), `${what}: nothing deleted while it asks`);
      await dialog.getByRole('button', { name: 'Excluir 1 clipe e salvar' }).click();
      await until(`${what}: 1 stored`, async () => (await stored()).storage.max_gb === 1);
      await until(`${what}: deleted`, () => !existsSync(goes), 10000);
      assert.deepEqual(clips.filter((c) => !existsSync(c)), [goes], what);
      await page.close();
      // The clip back for the next case, favourites undone. The cleanup goes off first: under the limit of
      // 1 GB it would rightly take the clip again as soon as it is back.
      await program.invoke('save_settings', { new: { ...(await stored()), storage: { ...base, auto_cleanup: false } } });
      writeFileSync(goes, '');
      truncateSync(goes, 400e6);
      utimesSync(goes, Date.now() / 1000 - 3600 + clips.indexOf(goes) * 60, Date.now() / 1000 - 3600 + clips.indexOf(goes) * 60);
      for (const f of favourites) await program.invoke('toggle_favorite', { path: f });
    }
  });
});

describe('storage limit and cleanup changed together', () => {
  // Three clips of 600 MB, the oldest first: each change alone deletes nothing, the limit of 1 GB with
  // the cleanup on deletes the two oldest.
  const lay = async () => {
    const clips = onlyClips('Juntos', 3, 600e6);
    const s0 = await stored();
    await program.invoke('save_settings', { new: { ...s0, storage: { ...s0.storage, max_gb: 50, auto_cleanup: false, protect_favorites: true } } });
    const page = await open('#settings');
    await page.getByRole('tab', { name: 'Armazenamento' }).click();
    return { clips, page, dialog: page.locator('.modal.confirm'), unsaved: page.locator('.notice.unsaved') };
  };
  const QUESTION =
    'Com o limite de 1 GB e a limpeza automática ligada, 2 clipes (1,2 GB) serão excluídos agora, dos mais antigos para os mais novos.';
  const restore = async () => {
    const s1 = await stored();
    await program.invoke('save_settings', { new: { ...s1, storage: { ...s1.storage, max_gb: 50, auto_cleanup: false } } });
  };

  it('asks before a limit typed and the cleanup switched on at once delete clips together', async (t) => {
    if (skip) return t.skip(skip);
    const { clips, page, dialog, unsaved } = await lay();
    const limit = row(page, 'Limite de armazenamento (GB)').locator('input');
    await limit.click();
    await limit.press('Control+A');
    await page.keyboard.type('1', { delay: 40 });
    // Leaving the field by a click on the switch hands the limit over just as the switch changes.
    await row(page, 'Limpeza automática').locator('.switch').click();
    await until('the question or a refusal', async () => (await dialog.count()) + (await unsaved.count()) > 0);
    await page.waitForTimeout(1000);
    assert.deepEqual(await unsaved.allTextContents(), [], 'no refusal of a cleanup nobody was asked about');
    assert.equal(await dialog.locator('.confirm-text').textContent(), QUESTION);
    // Whichever change is judged last is the one asked about; the other, harmless alone, may be stored.
    const asking = (await stored()).storage;
    assert.ok(asking.max_gb === 50 || asking.auto_cleanup === false, 'nothing that deletes stored while it asks');
    assert.ok(clips.every((c) => existsSync(c)), 'nothing deleted while it asks');
    await dialog.getByRole('button', { name: 'Excluir 2 clipes e salvar' }).click();
    await until('both stored', async () => {
      const { max_gb, auto_cleanup } = (await stored()).storage;
      return max_gb === 1 && auto_cleanup === true;
    });
    await until('the two oldest deleted', () => !existsSync(clips[0]) && !existsSync(clips[1]), 10000);
    assert.ok(existsSync(clips[2]));
    assert.equal(await limit.inputValue(), '1');
    assert.equal(await row(page, 'Limpeza automática').locator('input').isChecked(), true);
    assert.equal(await unsaved.count(), 0);
    await page.close();
    await restore();
  });

  it('keeps the question that a double click on the cleanup switch brings up', async (t) => {
    if (skip) return t.skip(skip);
    const { clips, page, dialog } = await lay();
    const s = await stored();
    await program.invoke('save_settings', { new: { ...s, storage: { ...s.storage, max_gb: 1 } } });
    await until('the limit shown', async () => (await row(page, 'Limite de armazenamento (GB)').locator('input').inputValue()) === '1');
    // The question comes up between the two clicks; the second lands on its backdrop.
    await personDoubleClick(page, row(page, 'Limpeza automática').locator('.switch'));
    await until('the question', async () => (await dialog.count()) === 1);
    await page.waitForTimeout(600);
    assert.equal(await dialog.count(), 1, 'the question stays');
    assert.equal(await dialog.locator('.confirm-text').textContent(), QUESTION);
    // Once it has stood a moment, a press on its backdrop is the safe answer.
    await page.mouse.click(5, 5);
    await until('the question gone', async () => (await dialog.count()) === 0);
    await page.waitForTimeout(500);
    assert.equal((await stored()).storage.auto_cleanup, false);
    assert.ok(clips.every((c) => existsSync(c)));
    await page.close();
    await restore();
  });
});

describe('buttons that open a folder, a file or a dialog', () => {
  it('open one for a double click at a person\'s speed, and one for Enter', async (t) => {
    if (skip) return t.skip(skip);
    const dir = join(program.clips, 'Janela');
    mkdirSync(dir, { recursive: true });
    const made = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=30:duration=1',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', join(dir, 'Janela_1.mp4')]);
    assert.equal(made.status, 0, String(made.stderr));
    const clip = (page) => page.locator('.card.clip:has-text("Janela_1")');
    const clipsFolder = async (page) => {
      await page.getByRole('tab', { name: 'Armazenamento' }).click();
      return row(page, 'Pasta dos clipes');
    };
    // [the button, the page it is on, how it is found, the command it sends]
    const cases = [
      ['"Abrir pasta"', '#clips', (page) => page.locator('.page-head button:has-text("Abrir pasta")'), 'open_folder'],
      ['"Mostrar na pasta" of a clip', '#clips', (page) => clip(page).locator('button:has-text("Mostrar na pasta")'), 'open_clip'],
      ["the editor's clip path", '#clips', async (page) => {
        await clip(page).locator('.clip-thumb').click();
        return page.locator('.ed-path a');
      }, 'open_clip'],
      ['"Procurar…" of the clips folder', '#settings', async (page) => (await clipsFolder(page)).locator('button:has-text("Procurar…")'), 'plugin:dialog|open'],
      ['"Abrir" of the clips folder', '#settings', async (page) => (await clipsFolder(page)).locator('button:has-text("Abrir")'), 'open_folder'],
      ['"Procurar…" of a game added by hand', '#games', (page) => page.locator('.folder-row button:has-text("Procurar…")'), 'plugin:dialog|open'],
    ];
    const opening = ['open_folder', 'open_clip', 'plugin:dialog|open'];
    const command = (url) => decodeURIComponent(new URL(url).pathname.slice('/invoke/'.length));
    for (const [button, fragment, find, expected] of cases) {
      const page = await open(fragment);
      // Answered here: nothing opens on the test machine, and the page is what is tested.
      const sent = [];
      await page.route((url) => url.pathname.startsWith('/invoke/') && opening.includes(command(url.href)), (route) => {
        sent.push(command(route.request().url()));
        return route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
      });
      const target = await find(page);
      await target.scrollIntoViewIfNeeded();
      await personDoubleClick(page, target);
      await page.waitForTimeout(700);
      assert.deepEqual(sent, [expected], `${button}: a double click`);
      sent.length = 0;
      await target.focus();
      await page.keyboard.press('Enter');
      await until(`${button}: Enter`, () => sent.length > 0);
      await page.waitForTimeout(300);
      assert.deepEqual(sent, [expected], `${button}: Enter`);
      await page.close();
    }
    rmSync(dir, { recursive: true, force: true });
  });
});

describe('a large library', () => {
  it('saves from the page with 45,000 favourites, which the program keeps', async (t) => {
    if (skip) return t.skip(skip);
    const favorites = Array.from({ length: 45000 }, (_, i) => `C:\\Users\\jogador\\Videos\\Mirevolt\\Jogo Favorito\\Partidas ranqueadas\\Jogo_2025-01-01_20-00-${String(i).padStart(5, '0')}.mp4`);
    const big = await startProgram({ settings: { storage: { favorites } } });
    try {
      assert.ok(JSON.stringify(favorites).length > 4.5e6);
      const page = await open('#settings', big.url);
      await page.getByRole('tab', { name: 'Sistema' }).click();
      const saves = [];
      page.on('response', (r) => r.url().includes('/invoke/save_settings') && saves.push(r.status()));
      const before = (await stored(big)).general.sounds;
      await row(page, 'Sons de aviso').locator('.switch').click();
      await until('the toast', async () => (await toastText(page)) === 'Configurações salvas', 15000);
      assert.deepEqual(saves, [200]);
      const after = await stored(big);
      assert.equal(after.general.sounds, !before);
      assert.equal(after.storage.favorites.length, 45000);
      await page.close();
    } finally {
      await big.stop();
    }
  });
});

describe('keyboard', () => {
  it('rings a switch reached by Tab, and keeps the focus on the hotkey field after it takes a key', async (t) => {
    if (skip) return t.skip(skip);
    const page = await open('#settings');
    await page.getByRole('tab', { name: 'Áudio' }).click();
    await page.getByRole('tab', { name: 'Áudio' }).focus();
    const ring = () =>
      page.evaluate(() => {
        const input = document.activeElement;
        if (!input?.matches('.switch input')) return null;
        const track = getComputedStyle(input.nextElementSibling);
        return `${track.outlineStyle} ${track.outlineWidth}`;
      });
    for (let i = 0; i < 10 && (await ring()) === null; i++) await page.keyboard.press('Tab');
    assert.equal(await ring(), 'solid 2px', 'the focused switch shows its ring');
    await page.keyboard.press('Tab');
    assert.equal(await ring(), 'solid 2px', 'and so does the next one');
    await page.screenshot({ path: join(SHOTS, 'settings-switch-focus.png') });
    await page.mouse.click(5, 5);

    await page.getByRole('tab', { name: 'Atalhos' }).click();
    const input = row(page, 'Ativar/desativar replay buffer').locator('.hotkey-input');
    await input.click();
    await page.keyboard.press('F7');
    await until('the binding', async () => (await input.inputValue()) === 'F7');
    assert.equal(await input.evaluate((el) => el === document.activeElement), true, 'the focus stays on the field');
    // Enter listens again from the keyboard; Escape leaves the binding.
    await page.keyboard.press('Enter');
    assert.equal(await input.inputValue(), 'Pressione…');
    await page.keyboard.press('Escape');
    assert.equal(await input.inputValue(), 'F7');
    await until('F7 stored', async () => (await stored()).hotkeys.toggle_buffer === 'F7');
    await page.close();
  });
});

describe('keyboard focus', () => {
  it('keeps the focus on the list after a "Remover" pressed from the keyboard', async (t) => {
    if (skip) return t.skip(skip);
    await storeGames(GAMES);
    const page = await open('#games');
    await until('the rows', async () => (await gameRows(page)).length === 4);
    const focused = () => page.evaluate(() => {
      const el = document.activeElement;
      return el?.matches('.games button.remove') ? el.closest('tr').querySelector('.game-name span:nth-child(2)').textContent : el?.tagName;
    });
    await page.locator('.games tbody tr', { hasText: 'Beta' }).getByRole('button', { name: 'Remover' }).focus();
    await page.keyboard.press('Enter');
    await until('Beta removed', async () => (await gameRows(page)).join() === 'Alfa,Gama,Delta');
    assert.equal(await focused(), 'Gama', 'the focus is on the next game\'s "Remover"');
    // Once the list has settled, Space removes the next one.
    await page.waitForTimeout(700);
    await page.keyboard.press('Space');
    await until('Gama removed', async () => (await gameRows(page)).join() === 'Alfa,Delta');
    assert.equal(await focused(), 'Delta');
    await page.waitForTimeout(700);
    await page.keyboard.press('Enter');
    await until('Delta removed', async () => (await gameRows(page)).join() === 'Alfa');
    assert.equal(await focused(), 'Alfa', 'the last row removed: the one above');
    await until('stored', async () => (await stored()).games.map((g) => g.exe).join() === 'alfa.exe');
    await page.close();
  });
});

describe('a program that goes away', () => {
  it('reads the state again when the event stream comes back after a drop', async (t) => {
    if (skip) return t.skip(skip);
    const relay = await startRelay();
    relay.point(program);
    try {
      const page = await open('', relay.url);
      const mic = page.locator('.toggle-card', { hasText: 'Microfone nos clipes' }).locator('.switch input');
      const before = (await program.invoke('get_runtime')).body.mic_in_recording;
      assert.equal(await mic.isChecked(), before);
      const limit = (await stored()).recording.clip_seconds;
      // While the stream is down the program changes state and settings; their events are lost.
      relay.dropEvents();
      await page.waitForTimeout(300);
      await program.invoke('trigger_action', { action: 'toggle_mic' });
      const s = await stored();
      const seconds = limit === 120 ? 180 : 120;
      await program.invoke('save_settings', { new: { ...s, recording: { ...s.recording, clip_seconds: seconds } } });
      await page.waitForTimeout(300);
      assert.equal(await mic.isChecked(), before, 'nothing reached the page yet');
      relay.allowEvents();
      await until('the microphone switch read again', async () => (await mic.isChecked()) === !before, 15000);
      await until('the replay length read again', async () => (await page.textContent('.tl-axis')).includes(seconds === 120 ? '2 min de replay' : '3 min de replay'));
      await page.close();
      await program.invoke('trigger_action', { action: 'toggle_mic' });
    } finally {
      await relay.close();
    }
  });

  it('says that the program is not answering, keeps what was shown, and reads everything again once it is back', async (t) => {
    if (skip) return t.skip(skip);
    const relay = await startRelay();
    const first = await startProgram();
    let second = null;
    const clipFile = (name) => {
      mkdirSync(join(first.clips, 'Jogo'), { recursive: true });
      writeFileSync(join(first.clips, 'Jogo', `${name}.mp4`), 'not really a video');
    };
    const clipNames = (page) => page.$$eval('.clip-name', (els) => els.map((e) => e.textContent));
    try {
      clipFile('Antigo');
      relay.point(first);
      const page = await open('#clips', relay.url);
      await until('the clip', async () => (await clipNames(page)).join() === 'Antigo');
      const count = await page.textContent('.page-head .sub');
      await page.click('.rail a[href="#home"]');
      await until('the figures', async () => (await page.textContent('.stat .value')) !== '—');
      const mic = page.locator('.toggle-card', { hasText: 'Microfone nos clipes' });
      const micBefore = await mic.locator('.switch input').isChecked();

      await first.stop({ keep: true });
      const notice = 'O Mirevolt não está respondendo.';
      const noticeShown = async () => (await page.textContent('.notice.not-answering').catch(() => null)) === notice;
      await until('the notice', noticeShown, 15000);
      // A switch that cannot reach the program says so and keeps showing the program's last state.
      await mic.locator('.switch').click();
      await until('the refusal', async () => (await toastText(page)) === notice);
      assert.equal(await mic.locator('.switch input').isChecked(), micBefore);
      // The clips page keeps the last list; it does not claim an empty library.
      await page.click('.rail a[href="#clips"]');
      await until('the clips page', async () => (await clipNames(page)).join() === 'Antigo');
      await page.waitForTimeout(500);
      assert.equal(await page.textContent('.page-head .sub'), count);
      assert.equal(await page.locator('.card.empty').count(), 0);
      assert.ok(await noticeShown());

      // A clip saved while the page could not hear the program shows once it is back.
      clipFile('Novo');
      second = await startProgram({ dir: first.dir });
      relay.point(second);
      await until('the notice gone', async () => (await page.locator('.notice.not-answering').count()) === 0, 15000);
      await until('the list read again', async () => (await clipNames(page)).sort().join() === 'Antigo,Novo', 15000);
      await page.close();
    } finally {
      relay.point(null);
      await relay.close();
      await (second ?? first).stop();
    }
  });
});

describe('a page that goes away while its save is under way', () => {
  it('stores a Mixer move or a setting when the page is reloaded while its save reads or is sent', async (t) => {
    if (skip) return t.skip(skip);
    // Per page: the change made there, its save command, the stored value and the one wanted. The
    // Mixer's live update goes first, with a reading and a mixer_update of its own.
    const pages = {
      mixer: {
        change: (page) => page.locator('.strip[data-channel="chat"] .fader-track').press('ArrowDown'),
        command: 'mixer_update',
        calls: 2,
        read: (s) => s.mixer.chat.volume,
        want: 0.45,
      },
      settings: {
        change: async (page) => {
          await page.getByRole('tab', { name: 'Sistema' }).click();
          await row(page, 'Notificações').locator('.switch').click();
        },
        command: 'save_settings',
        calls: 1,
        read: (s) => s.general.notifications,
        want: false,
      },
    };
    // [page, the call the program answers only once the page has gone, ms from its coming to the
    // reload]: the reading comes as the save timer fires.
    const cases = [];
    for (const route of ['mixer', 'settings']) {
      for (const delay of [0, 10, 20]) cases.push([route, 'get_settings', delay]);
      cases.push([route, pages[route].command, 0]);
    }
    const settingsFile = (p) => JSON.parse(readFileSync(join(p.dir, 'Mirevolt', 'settings.json'), 'utf8'));
    for (const [route, under, delay] of cases) {
      const { change, calls, read, want } = pages[route];
      const what = `${route}, ${under} held, reloaded ${delay} ms after it came`;
      const first = await startProgram({ settings: { mixer: { chat: { volume: 0.5, muted: false } }, general: { notifications: true } } });
      let again = null;
      const relay = await startRelay();
      relay.point(first);
      const page = await browser.context.newPage();
      try {
        await onlyLeaveStepOnceGoing(page);
        await page.goto(`${relay.url}#${route}`);
        await page.waitForSelector(route === 'mixer' ? '.strip[data-channel="chat"] .fader-track' : '.rail a.active');
        const held = relay.hold(under);
        await change(page);
        await held.arrived(calls);
        await new Promise((r) => setTimeout(r, delay));
        await page.reload({ waitUntil: 'commit' });
        await held.release();
        await until(`${what}: stored in the file`, () => read(settingsFile(first)) === want, 10000);
        await first.stop({ keep: true });
        again = await startProgram({ dir: first.dir });
        assert.equal(read((await again.invoke('get_settings')).body), want, `${what}: after a restart`);
      } finally {
        await page.close();
        await relay.close();
        await (again ?? first).stop();
      }
    }
  });
});
