// The interface in Chromium against the Linux program with its real command layer: rendering
// from the embedded files, routing, the debounced save, native events and the home page.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { SHOTS, hasCommands, launchBrowser, startProgram, until } from './harness.mjs';

const ROUTES = [
  ['home', 'Início'],
  ['clips', 'Clipes'],
  ['games', 'Jogos'],
  ['mixer', 'Mixer'],
  ['settings', 'Ajustes'],
];

let program;
let browser;
let skip = false;

before(async () => {
  program = await startProgram();
  browser = await launchBrowser();
  if (!(await hasCommands(program))) skip = 'the command layer does not answer get_settings yet';
});
after(async () => {
  await browser?.close();
  await program?.stop();
});

// The page at a route; on the settings page, `tab` names the tab to show.
async function open(fragment = '', tab = null) {
  const page = await browser.context.newPage();
  await page.goto(program.url + fragment);
  await page.waitForSelector('.rail a.active');
  if (tab) await page.getByRole('tab', { name: tab }).click();
  return page;
}

const activeLabel = (page) => page.textContent('.rail a.active span');

// Every save_settings the page sends, with its argument object.
function recordSaves(page) {
  const saves = [];
  page.on('request', (req) => {
    if (req.method() === 'POST' && req.url().includes('/invoke/save_settings')) saves.push(JSON.parse(req.postData()));
  });
  return saves;
}

describe('rendering', () => {
  it('draws every route from the embedded files with the web fonts; a screenshot of each', async (t) => {
    if (skip) return t.skip(skip);
    mkdirSync(SHOTS, { recursive: true });
    const page = await open();
    const families = await page.evaluate(async () => {
      await document.fonts.ready;
      await Promise.all(['Sora Variable', 'Manrope Variable', 'JetBrains Mono'].map((f) => document.fonts.load(`600 16px "${f}"`)));
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replaceAll('"', ''));
    });
    for (const family of ['Sora Variable', 'Manrope Variable', 'JetBrains Mono']) {
      assert.ok(families.includes(family), `${family} not loaded: ${families}`);
    }
    for (const [route, label] of ROUTES) {
      await page.evaluate((r) => (window.location.hash = r), route);
      await until(`route ${route}`, async () => (await activeLabel(page)) === label);
      await page.waitForTimeout(150);
      await page.screenshot({ path: join(SHOTS, `${route}.png`) });
    }
    await page.close();
  });
});

describe('routing', () => {
  it('shows home for an empty or unknown fragment and leaves the fragment alone', async (t) => {
    if (skip) return t.skip(skip);
    for (const [fragment, hash] of [
      ['', ''],
      ['#', ''],
      ['#nada', '#nada'],
      ['#Mixer', '#Mixer'],
    ]) {
      const page = await open(fragment);
      assert.equal(await activeLabel(page), 'Início', fragment);
      assert.equal(await page.evaluate(() => window.location.hash), hash);
      await page.close();
    }
  });

  it('follows the fragment of a rail click and the "navigate" event', async (t) => {
    if (skip) return t.skip(skip);
    const page = await open('#home');
    await page.click('.rail a[title="Jogos"]');
    await until('games', async () => (await activeLabel(page)) === 'Jogos');
    assert.equal(await page.evaluate(() => window.location.hash), '#games');

    // The native side's event as the host sends it; the stream is replaced for this page only.
    await page.route('**/events?*', (route) =>
      route.fulfill({
        status: 200,
        headers: { 'Content-Type': 'text/event-stream' },
        body: ':\n\ndata: {"event":"navigate","payload":"mixer"}\n\n',
      }),
    );
    await page.reload();
    await until('mixer after navigate', async () => (await activeLabel(page).catch(() => null)) === 'Mixer');
    assert.equal(await page.evaluate(() => window.location.hash), '#mixer');
    await page.close();
  });
});

describe('toasts and pages', () => {
  it('does not carry a toast over to the next page', async (t) => {
    if (skip) return t.skip(skip);
    const page = await open('#settings', 'Sistema');
    await page.locator('.row', { hasText: 'Notificações' }).locator('.switch').click();
    await until('the toast', async () => (await page.textContent('.toast.show').catch(() => null)) === 'Configurações salvas');
    await page.click('.rail a[title="Clipes"]');
    await until('the clips page', async () => (await activeLabel(page)) === 'Clipes');
    assert.equal(await page.getAttribute('.toast', 'class'), 'toast');
    await page.locator('.rail a[title="Ajustes"]').click();
    await page.getByRole('tab', { name: 'Sistema' }).click();
    await page.locator('.row', { hasText: 'Notificações' }).locator('.switch').click();
    await until('the second save', async () => (await page.textContent('.toast.show').catch(() => null)) === 'Configurações salvas');
    await page.close();
  });
});

describe('saving settings', () => {
  it('sends two quick edits as one save 300 ms after the last, then says so', async (t) => {
    if (skip) return t.skip(skip);
    const page = await open('#settings', 'Sistema');
    const saves = recordSaves(page);
    const before = (await program.invoke('get_settings')).body.general;
    // The page's clock is held, so that a busy machine cannot stretch the 100 ms between the edits.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.locator('.row', { hasText: 'Notificações' }).locator('.switch').click();
    await page.clock.runFor(100);
    await page.locator('.row', { hasText: 'Sons de aviso' }).locator('.switch').click();
    await page.clock.runFor(299);
    assert.equal(saves.length, 0, 'saved before 300 ms had passed since the last edit');
    await page.clock.runFor(1);
    await page.clock.resume();
    await until('the toast', async () => (await page.textContent('.toast.show').catch(() => null)) === 'Configurações salvas');
    await page.waitForTimeout(400);
    assert.equal(saves.length, 1);
    assert.equal(saves[0].new.general.notifications, !before.notifications);
    assert.equal(saves[0].new.general.sounds, !before.sounds);
    const stored = (await program.invoke('get_settings')).body.general;
    assert.equal(stored.notifications, !before.notifications);
    assert.equal(stored.sounds, !before.sounds);
    await page.close();
  });

  it('keeps a game that the program adds while an edit waits for its save', async (t) => {
    if (skip) return t.skip(skip);
    const exe = join(program.dir, 'Jogo Teste.exe');
    writeFileSync(exe, 'MZ');
    const page = await open('#settings', 'Sistema');
    const saves = recordSaves(page);
    const before = (await program.invoke('get_settings')).body;
    await page.locator('.row', { hasText: 'Fechar para a bandeja' }).locator('.switch').click();
    const added = await program.invoke('add_game', { path: exe, name: 'Jogo Teste' });
    assert.equal(added.status, 200, JSON.stringify(added.body));
    await until('the save', () => saves.length === 1);
    await page.waitForTimeout(400);
    assert.equal(saves.length, 1);
    const stored = (await program.invoke('get_settings')).body;
    assert.equal(stored.general.close_to_tray, !before.general.close_to_tray, 'the edit is saved');
    assert.ok(stored.games.some((g) => g.name === 'Jogo Teste'), 'the added game survives the save');
    await page.close();
  });

  it('takes a key combination in the hotkey input', async (t) => {
    if (skip) return t.skip(skip);
    const page = await open('#settings', 'Atalhos');
    const input = page.locator('.row', { hasText: 'Salvar clipe' }).locator('.hotkey-input');
    await input.click();
    await page.keyboard.down('Shift');
    assert.equal(await input.inputValue(), 'Pressione…', 'Shift alone keeps it listening');
    await page.keyboard.down('Control');
    await page.keyboard.press('KeyS');
    await page.keyboard.up('Control');
    await page.keyboard.up('Shift');
    await until('the binding', async () => (await input.inputValue()) === 'Ctrl+Shift+S');
    await until('the save', async () => (await program.invoke('get_settings')).body.hotkeys.save_clip === 'Ctrl+Shift+S');

    const cases = [
      [['Escape'], 'Ctrl+Shift+S'],
      [['Alt+Digit1'], 'Alt+1'],
      [['Delete'], ''],
    ];
    for (const [keys, want] of cases) {
      await input.click();
      for (const k of keys) await page.keyboard.press(k);
      await until(`binding ${want}`, async () => (await input.inputValue()) === want);
    }
    await page.close();
  });
});

describe('option select', () => {
  it('hands numbers back as numbers and texts as texts; the home page shows the choice', async (t) => {
    if (skip) return t.skip(skip);
    const page = await open('#settings');
    const saves = recordSaves(page);
    await page.locator('.row', { hasText: 'FPS' }).locator('select').selectOption('120');
    await page.locator('.row', { hasText: 'Codec' }).locator('select').selectOption('hevc');
    await until('the save', () => saves.length === 1);
    assert.strictEqual(saves[0].new.recording.fps, 120);
    assert.strictEqual(saves[0].new.recording.codec, 'hevc');
    await until('stored', async () => (await program.invoke('get_settings')).body.recording.fps === 120);
    await page.click('.rail a[title="Início"]');
    await until('the axis', async () => (await page.textContent('.tl-axis').catch(() => '')).includes('120 FPS · HEVC'));
    await page.close();
  });
});

describe('folder field', () => {
  it('checks a typed folder before it is stored, without its quotes, and shows the free space', async (t) => {
    if (skip) return t.skip(skip);
    const page = await open('#settings', 'Armazenamento');
    const checks = [];
    page.on('request', (req) => {
      if (req.url().includes('/invoke/check_folder')) checks.push(JSON.parse(req.postData()).path);
    });
    const field = page.locator('.row', { hasText: 'Pasta dos clipes' });
    const input = field.locator('input');
    const stored = await input.inputValue();
    await until('the stored folder checked', async () => /^\d+ GB livres neste disco$/.test(await field.locator('.folder-ok').textContent().catch(() => '')));

    await input.fill(stored);
    await input.press('Enter');
    await page.waitForTimeout(300);
    assert.deepEqual(checks, [], 'the stored folder again sends no check');

    await input.fill('relativo/pasta');
    await input.press('Enter');
    await until('the refusal', async () => (await field.locator('.folder-err').textContent().catch(() => '')) === 'Use um caminho completo, ex.: D:\\Clipes');
    assert.equal(await input.inputValue(), stored, 'the draft goes back to the stored folder');
    assert.equal((await program.invoke('get_settings')).body.storage.clips_dir, stored);

    const fresh = join(program.dir, 'novos clipes');
    await input.fill(`  "${fresh}" `);
    await input.press('Enter');
    await until('the new folder stored', async () => (await program.invoke('get_settings')).body.storage.clips_dir === fresh);
    assert.equal(await input.inputValue(), fresh);
    assert.deepEqual(checks.slice(-1), [fresh]);
    await until('its free space', async () => /GB livres neste disco$/.test(await field.locator('.folder-ok').textContent().catch(() => '')));
    await page.close();
  });
});

describe('home page', () => {
  it('sends one action per switch and follows the runtime through "state-changed"', async (t) => {
    if (skip) return t.skip(skip);
    const page = await browser.context.newPage();
    const actions = [];
    page.on('request', (req) => {
      if (req.url().includes('/invoke/trigger_action')) actions.push(JSON.parse(req.postData()));
    });
    // Once the test says so, the program's runtime answers with a game being captured.
    let overlay = null;
    await page.route('**/invoke/get_runtime', async (route) => {
      const real = await route.fetch();
      route.fulfill({ response: real, json: { ...(await real.json()), ...(overlay ?? {}) } });
    });
    await page.goto(program.url + '#home');
    await page.waitForSelector('.hero .pill');
    const card = (title) =>
      page.locator('.toggle-card', { has: page.locator('.toggle-title', { hasText: new RegExp(`^${title}$`) }) });
    const runtime = async () => (await program.invoke('get_runtime')).body;
    assert.equal(await page.textContent('.hero .pill'), 'Aguardando um jogo');

    // The program switches the buffer and announces it; the switch follows.
    const was = (await runtime()).buffer_enabled;
    assert.equal(await card('Replay buffer').locator('input').isChecked(), was);
    await card('Replay buffer').locator('.switch').click();
    await until('the buffer to change', async () => (await runtime()).buffer_enabled !== was);
    await until('the switch to follow', async () => (await card('Replay buffer').locator('input').isChecked()) !== was);

    // Without a capture the program refuses a manual recording: the switch stays where the runtime puts it.
    await card('Gravação manual').locator('.switch').click();
    await until('the second action', () => actions.length === 2);
    await page.waitForTimeout(500);
    assert.deepEqual(actions, [{ action: 'toggle_buffer' }, { action: 'toggle_recording' }]);
    assert.equal((await runtime()).manual_recording, false);
    assert.equal(await card('Gravação manual').locator('input').isChecked(), false);

    const game = { name: 'Jogo', exe: 'jogo.exe', path: '/x/jogo.exe', pid: 7, since: 1 };
    overlay = { current_game: game, capture_engine_available: true, manual_recording: false, capture_active: true };
    const exe = join(program.dir, 'Outro.exe');
    writeFileSync(exe, 'MZ');
    assert.equal((await program.invoke('add_game', { path: exe, name: null })).status, 200); // emits "state-changed"
    await until('the pill to follow', async () => (await page.textContent('.hero .pill')) === 'Gravando no replay buffer');
    assert.equal(await page.textContent('.rail-status'), 'Jogo');
    await until('the statistics', async () => (await page.textContent('.stat .value')) !== '—');
    await page.close();
  });

  it('words the status pill by the runtime, the first matching row deciding', async (t) => {
    if (skip) return t.skip(skip);
    const game = { name: 'Jogo', exe: 'jogo.exe', path: 'C:\\Jogo\\jogo.exe', pid: 7, since: 1 };
    const cases = [
      [{ current_game: null, buffer_enabled: true }, 'Aguardando um jogo', 'pill'],
      [{ current_game: game, capture_engine_available: false, manual_recording: true }, 'FFmpeg não encontrado ao lado do Mirevolt', 'pill err'],
      [{ current_game: game, capture_engine_available: true, manual_recording: true, capture_active: true }, 'Gravação manual em andamento', 'pill err'],
      [{ current_game: game, capture_engine_available: true, manual_recording: false, capture_active: true }, 'Gravando no replay buffer', 'pill ok'],
      [{ current_game: game, capture_engine_available: true, manual_recording: false, capture_active: false, buffer_enabled: true }, 'Iniciando a captura…', 'pill warn'],
      [{ current_game: game, capture_engine_available: true, manual_recording: false, capture_active: false, buffer_enabled: false }, 'Buffer pausado', 'pill'],
    ];
    for (const [override, text, cls] of cases) {
      const page = await browser.context.newPage();
      // The program's own runtime answer with the case's flags laid over it.
      await page.route('**/invoke/get_runtime', async (route) => {
        const real = await route.fetch();
        route.fulfill({ response: real, json: { ...(await real.json()), ...override } });
      });
      await page.goto(program.url);
      await page.waitForSelector('.hero .pill');
      assert.equal(await page.textContent('.hero .pill'), text);
      assert.equal(await page.getAttribute('.hero .pill', 'class'), cls);
      await page.close();
    }
  });
});

// Last: it breaks the settings file of this program on purpose.
describe('toast', () => {
  it('shows a failed save\'s text at once over the last toast and hides 2500 ms after the latest', async (t) => {
    if (skip) return t.skip(skip);
    const page = await open('#settings', 'Sistema');
    const toast = page.locator('.toast');
    const sounds = page.locator('.row', { hasText: 'Sons de aviso' });
    await sounds.locator('.switch').click();
    await until('the first toast', async () => (await toast.getAttribute('class').catch(() => '')) === 'toast show');
    assert.equal(await toast.textContent(), 'Configurações salvas');
    const first = Date.now();
    await page.waitForTimeout(2000);

    // A folder where the settings file's temporary copy belongs, with every name it would be moved
    // aside to taken: the program cannot write the file.
    const file = join(program.dir, 'Mirevolt', 'settings.json');
    mkdirSync(`${file}.tmp`);
    for (let n = 1; n <= 99; n += 1) mkdirSync(`${file}.tmp.corrupt.${n}`);
    const checked = await sounds.locator('input').isChecked();
    await sounds.locator('.switch').click();
    await until('the failure', async () => (await toast.textContent()).startsWith('Falha ao salvar: '));
    assert.equal(await sounds.locator('input').isChecked(), !checked, 'the edit stays in the page');
    await page.waitForTimeout(Math.max(0, first + 3500 - Date.now()));
    assert.equal(await toast.getAttribute('class'), 'toast show', 'the second message restarted the wait');
    await until('the toast to hide', async () => (await toast.getAttribute('class')) === 'toast', 6000);
    assert.equal(await page.locator('.toast').count(), 1, 'one toast element');

    // The edit not stored stays marked after the toast is gone, until it is undone ...
    const unsaved = page.locator('.notice.unsaved');
    assert.match(await unsaved.textContent(), /^Alterações não salvas: Falha ao salvar: /);
    await unsaved.getByRole('button', { name: 'Desfazer' }).click();
    await until('the stored value shown again', async () => (await sounds.locator('input').isChecked()) === checked);
    assert.equal(await unsaved.count(), 0);
    // ... or stored.
    await sounds.locator('.switch').click();
    await until('the mark again', async () => (await unsaved.count()) === 1);
    rmSync(`${file}.tmp`, { recursive: true });
    await unsaved.getByRole('button', { name: 'Tentar de novo' }).click();
    await until('stored', async () => (await program.invoke('get_settings')).body.general.sounds === !checked);
    await until('the mark gone', async () => (await unsaved.count()) === 0);
    assert.equal(await toast.textContent(), 'Configurações salvas');
    await page.close();
  });
});
