// The games and settings pages in Chromium against the Linux program under its own Xvfb, so that
// game detection sees a full-screen window: candidates, additions, the capture switch, estimates,
// number fields typed key by key, hotkeys with their conflicts, the folder check and refused saves.
// Screenshots of each page and tab (and of fields while they are typed in) at the window's size and at
// the narrow breakpoint.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { EXE, SHOTS, programAndBrowser, until } from './harness.mjs';

const SCREEN = [640, 480];
const WINDOW_PROGRAM = join(dirname(EXE), 'mirevolt_test_window');
const SIZES = [
  ['', { width: 1180, height: 760 }],
  ['-820', { width: 820, height: 760 }],
];

// An X server on a display it picks itself; null when Xvfb is missing.
async function startXvfb() {
  if (!existsSync('/usr/bin/Xvfb')) return null;
  const server = spawn('/usr/bin/Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', `${SCREEN.join('x')}x24`], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let out = '';
  server.stdio[3].on('data', (d) => (out += d));
  const display = await until('the Xvfb display', () => {
    if (server.exitCode !== null) throw new Error('Xvfb ended early');
    return /^\d+\n/.test(out) ? `:${out.trim()}` : null;
  }).catch(() => null);
  const stop = async () => {
    if (server.exitCode === null) {
      const ended = new Promise((r) => server.once('exit', r));
      server.kill('SIGTERM');
      await ended;
    }
  };
  if (!display) {
    await stop();
    return null;
  }
  return { display, stop };
}

let xvfb = null;
const children = [];
// The X server starts before the program, which finds its display in its environment.
const env = programAndBrowser(before, after, async () => {
  xvfb = await startXvfb();
  mkdirSync(SHOTS, { recursive: true });
  return { env: xvfb ? { DISPLAY: xvfb.display } : {} };
});
after(async () => {
  for (const c of children) if (c.exitCode === null) c.kill('SIGTERM');
  await xvfb?.stop();
});

async function open(fragment) {
  const page = await env.browser.context.newPage();
  await page.goto(env.program.url + fragment);
  await page.waitForSelector('.rail a.active');
  return page;
}

const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
const row = (page, title) => page.locator('.row', { has: page.locator('.desc .title', { hasText: exactly(title) }) });
const toastText = (page) => page.textContent('.toast.show').catch(() => null);
// Words of the program's developer texts that a person must never read.
const ENGLISH = /invalid|expected|floating|command|missing|\bargs\b/i;
const stored = async () => (await env.program.invoke('get_settings')).body;

// Requests to a command, with their argument objects.
function recordCalls(page, name) {
  const calls = [];
  page.on('request', (req) => {
    if (req.method() === 'POST' && req.url().includes(`/invoke/${encodeURIComponent(name)}`)) calls.push(JSON.parse(req.postData()));
  });
  return calls;
}

// An executable file as a game's would be: only its name and existence matter to add_game.
function fakeExe(...parts) {
  const path = join(env.program.dir, ...parts);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, 'MZ');
  return path;
}

async function screenshots(page, name) {
  for (const [suffix, size] of SIZES) {
    await page.setViewportSize(size);
    await page.waitForTimeout(250);
    await page.screenshot({ path: join(SHOTS, `${name}${suffix}.png`) });
  }
  await page.setViewportSize(SIZES[0][1]);
}

describe('games page', () => {
  it('turns a full-screen window that detection did not recognise into a game', async (t) => {
    if (env.skip) return t.skip(env.skip);
    if (!xvfb) return t.skip('Xvfb is missing');
    const page = await open('#games');
    assert.equal(await page.textContent('.candidates td'), 'Nenhum detectado nesta sessão.');
    assert.equal(await page.textContent('.games .empty .title'), 'Nenhum jogo na lista');
    const adds = recordCalls(page, 'add_game');

    // The test window under a game's name, in front and covering the screen; added without a name,
    // it is listed under its executable's name.
    const exe = join(env.program.dir, 'Jogos', 'Rara Aventura.exe');
    mkdirSync(dirname(exe), { recursive: true });
    copyFileSync(WINDOW_PROGRAM, exe);
    const window = spawn(exe, [...SCREEN.map(String), 'Rara Aventura', '--activate'], {
      env: { ...process.env, DISPLAY: xvfb.display },
      stdio: 'ignore',
    });
    children.push(window);
    const candidate = page.locator('.candidates tr', { hasText: 'rara aventura.exe' });
    await until('the candidate on the page', async () => (await candidate.count()) === 1);
    assert.equal(await candidate.locator('td.path').getAttribute('title'), exe);
    await screenshots(page, 'games-candidate');

    await candidate.getByRole('button', { name: 'Adicionar como jogo' }).click();
    await until('the toast', async () => (await toastText(page)) === 'Jogo adicionado');
    assert.deepEqual(adds, [{ path: exe, name: null }]);
    const game = page.locator('.games tbody tr', { hasText: 'Rara Aventura' });
    await until('the game row', async () => (await game.count()) === 1);
    assert.equal(await game.locator('.badge').textContent(), 'R');
    assert.equal(await game.locator('.pill').textContent(), 'Manual');
    assert.equal(await game.locator('.switch input').isChecked(), true);
    await until('the candidate gone', async () => (await page.textContent('.candidates td')) === 'Nenhum detectado nesta sessão.');
    const games = (await stored()).games;
    assert.deepEqual(
      games.map((g) => [g.name, g.exe, g.path, g.manual]),
      [['rara aventura', 'rara aventura.exe', exe, true]],
    );
    window.kill('SIGTERM');
    await page.close();
  });

  it('adds an existing .exe by its path, refuses a wrong one with its toast, and fills the path from the dialog', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const page = await open('#games');
    const adds = recordCalls(page, 'add_game');
    const pathInput = row(page, 'Caminho do executável').locator('input');
    const nameInput = row(page, 'Nome (opcional)').locator('input');
    const addButton = page.getByRole('button', { name: 'Adicionar jogo', exact: true });

    // A wrong path: the command's own text, and both fields keep what was typed.
    const wrong = join(env.program.dir, 'nada', 'jogo.exe');
    await pathInput.fill(wrong);
    await nameInput.fill('Nada');
    await addButton.click();
    await until('the refusal', async () => (await toastText(page)) === 'Informe o caminho completo de um arquivo .exe existente.');
    assert.equal(await pathInput.inputValue(), wrong);
    assert.equal(await nameInput.inputValue(), 'Nada');

    // The dialog only fills the path; its options ask for one executable.
    const exe = fakeExe('Outro Jogo', 'outro.exe');
    const dialogs = [];
    await page.route(
      (url) => url.pathname === `/invoke/${encodeURIComponent('plugin:dialog|open')}`,
      (route) => {
        dialogs.push(JSON.parse(route.request().postData()));
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(exe) });
      },
    );
    await row(page, 'Caminho do executável').getByRole('button', { name: 'Procurar…' }).click();
    await until('the chosen path', async () => (await pathInput.inputValue()) === exe);
    assert.deepEqual(dialogs, [
      { options: { multiple: false, filters: [{ name: 'Jogo', extensions: ['exe'] }], title: 'Escolha o executável do jogo' } },
    ]);
    await page.waitForTimeout(200);
    assert.equal(adds.length, 1, 'choosing a file adds nothing');

    await nameInput.fill('');
    await addButton.click();
    await until('the toast', async () => (await toastText(page)) === 'Jogo adicionado');
    assert.deepEqual(adds.at(-1), { path: exe, name: null });
    await until('the row', async () => (await page.locator('.games tbody tr', { hasText: exe }).count()) === 1);
    assert.equal(await pathInput.inputValue(), '');

    // A named one, then the same executable again: the duplicate's text, and the fields stay.
    const named = fakeExe('Terceiro', 'Terceiro.exe');
    await pathInput.fill(named);
    await nameInput.fill('Meu Terceiro');
    await addButton.click();
    await until('the named row', async () => (await page.locator('.games tbody tr', { hasText: 'Meu Terceiro' }).count()) === 1);
    assert.deepEqual(adds.at(-1), { path: named, name: 'Meu Terceiro' });
    // The row may come with the program's "state-changed" before the page's own reread empties the fields.
    await until('both fields emptied', async () => (await pathInput.inputValue()) + (await nameInput.inputValue()) === '');
    await pathInput.fill(named);
    await addButton.click();
    await until('the duplicate refusal', async () => (await toastText(page)) === 'Este executável já está na lista.');
    assert.equal(await pathInput.inputValue(), named);
    await screenshots(page, 'games');
    await page.close();
  });

  it('keeps a capture switch across a reload, and removes a game with one save', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const before = (await stored()).games;
    assert.ok(before.length >= 2, 'the games added above');
    let page = await open('#games');
    const saves = recordCalls(page, 'save_settings');
    const second = page.locator('.games tbody tr').nth(1);
    await second.locator('.switch').click();
    await until('the save', async () => (await stored()).games[1]?.capture_enabled === false);
    await page.close();

    page = await open('#games');
    assert.equal(await page.locator('.games tbody tr').nth(1).locator('.switch input').isChecked(), false);
    assert.equal(await page.locator('.games tbody tr').nth(0).locator('.switch input').isChecked(), before[0].capture_enabled);

    // Switching the second back on and removing the first inside the save delay: one save of both.
    const later = recordCalls(page, 'save_settings');
    await page.locator('.games tbody tr').nth(1).locator('.switch').click();
    await page.locator('.games tbody tr').nth(0).getByRole('button', { name: 'Remover' }).click();
    await until('the save', () => later.length === 1);
    await page.waitForTimeout(400);
    assert.equal(later.length, 1);
    const want = before.slice(1);
    assert.deepEqual(later[0].new.games, want);
    assert.deepEqual((await stored()).games, want);
    assert.equal(await page.locator('.games tbody tr').count(), want.length);
    assert.equal(saves.length, 1);
    await page.close();
  });
});

async function openTab(page, label) {
  await page.getByRole('tab', { name: label }).click();
  await until(`tab ${label}`, async () => (await page.textContent('.tabs button.active')) === label);
}

const estimate = (page, label) => page.locator('.estimate', { hasText: label });

// Types into a number field as people do: the old text selected, then one key at a time. After each
// key the field shows exactly what was typed so far (nothing is bounded or dropped while it has the
// focus, a decimal comma included); `shot` names screenshots taken after `at` keys.
async function typeKeys(page, field, text, { shot, at } = {}) {
  await field.click();
  await field.press('Control+A');
  if (text === '') {
    await field.press('Backspace');
    assert.equal(await field.inputValue(), '');
    return;
  }
  for (let i = 0; i < text.length; i++) {
    await page.keyboard.type(text[i], { delay: 30 });
    const typed = text.slice(0, i + 1);
    assert.equal(await field.inputValue(), typed, `after typing ${typed}`);
    if (shot && i + 1 === at) await screenshots(page, shot);
  }
}

describe('settings page', () => {
  it('shows the estimates of the default recording settings and the clips that fit', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const page = await open('#settings');
    assert.equal(await page.getAttribute('.tabs button.active', 'aria-selected'), 'true');
    assert.equal(await page.textContent('.tabs button.active'), 'Gravação');
    assert.equal(await estimate(page, 'Tamanho estimado do clipe').locator('.value').textContent(), '155 MB');
    assert.equal(
      await estimate(page, 'Tamanho estimado do clipe').locator('.hint').textContent(),
      '20.0 Mbps vídeo + 4 faixa(s) de áudio',
    );
    assert.equal(await estimate(page, 'Buffer em disco').locator('.value').textContent(), '206 MB');
    await until('the free space', async () =>
      /^≈ \d{1,3}(\.\d{3})*$/.test(await estimate(page, 'Clipes que cabem').locator('.value').textContent()),
    );
    assert.match(await estimate(page, 'Espaço livre').locator('.value').textContent(), /^\d+ (MB|GB|KB)|^\d+\.\d\d GB$/);

    // The manual bitrate row comes with custom quality; typed key by key, a first digit 1 stays 1 in the
    // field (no bound while typing) and 8000 is stored as 8000 when the field is left.
    assert.equal(await row(page, 'Bitrate manual (kbps)').count(), 0);
    await row(page, 'Qualidade').locator('select').selectOption('custom');
    await until('custom quality saved', async () => (await stored()).recording.quality === 'custom');
    const bitrate = row(page, 'Bitrate manual (kbps)').locator('input');
    await typeKeys(page, bitrate, '8000', { shot: 'settings-typing-bitrate', at: 2 });
    await bitrate.press('Tab');
    await until('8000 saved', async () => (await stored()).recording.bitrate_kbps === 8000);
    assert.equal(await bitrate.inputValue(), '8000');
    assert.equal(await estimate(page, 'Tamanho estimado do clipe').locator('.hint').textContent(), '8.0 Mbps vídeo + 4 faixa(s) de áudio');
    await row(page, 'Qualidade').locator('select').selectOption('high');
    await until('saved', async () => (await stored()).recording.quality === 'high');
    await page.close();
  });

  it('keeps a typed number while the field has the focus and stores it, whole and bounded, when the field is left', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const page = await open('#settings');
    const select = row(page, 'Duração do clipe').locator('select');
    const custom = row(page, 'Duração do clipe').locator('input.duration-custom');
    assert.equal(await custom.count(), 0);
    await select.selectOption({ label: 'Personalizado' });
    assert.equal(await custom.inputValue(), '45');
    await until('45 saved', async () => (await stored()).recording.clip_seconds === 45);
    await row(page, 'Qualidade').locator('select').selectOption('custom');
    const bitrate = row(page, 'Bitrate manual (kbps)').locator('input');
    const saves = recordCalls(page, 'save_settings');
    // [field, typed, key that leaves it, stored]
    const cases = [
      [custom, '200', 'Enter', 200],
      [custom, '45', 'Tab', 45],
      [custom, '45.5', 'Tab', 46],
      [custom, '5000', 'Enter', 3600],
      [custom, '', 'Tab', 3600],
      [custom, '0', 'Tab', 5],
      [custom, '90', 'Enter', 90],
      // A decimal comma is a decimal mark; a text that is no number leaves the stored value as it was.
      [custom, '45,5', 'Tab', 46],
      [custom, '-', 'Tab', 46],
      [custom, 'e', 'Enter', 46],
      [custom, '90', 'Tab', 90],
      [bitrate, '8000.5', 'Tab', 8001],
      [bitrate, '8000,4', 'Enter', 8000],
      [bitrate, '-', 'Tab', 8000],
      [bitrate, '1', 'Enter', 1000],
      [bitrate, '250000', 'Tab', 200000],
      // A point before three digits groups thousands, as the page writes "≈ 1.234".
      [bitrate, '25.000', 'Tab', 25000],
      [bitrate, '12.500,6', 'Enter', 12501],
      [bitrate, '', 'Tab', 12501],
      [custom, '1.000', 'Tab', 1000],
      [custom, '2.5', 'Tab', 5],
    ];
    for (const [field, typed, leave, want] of cases) {
      const key = field === custom ? 'clip_seconds' : 'bitrate_kbps';
      await typeKeys(page, field, typed, typed === '200' ? { shot: 'settings-typing-duration', at: 2 } : {});
      await field.press(leave);
      await until(`${typed} stored as ${want}`, async () => (await stored()).recording[key] === want);
      assert.equal(await field.inputValue(), String(want), typed);
      assert.equal(await select.inputValue(), '-1', 'still a custom duration');
    }
    // Every save carried whole numbers only, and no save went out while a field had the focus.
    assert.ok(saves.every((c) => Number.isInteger(c.new.recording.clip_seconds) && Number.isInteger(c.new.recording.bitrate_kbps)));
    assert.ok(saves.length <= cases.length + 1, `${saves.length} saves`);
    await screenshots(page, 'settings-recording');
    // A preset typed in leaves custom mode.
    await typeKeys(page, custom, '60');
    await custom.press('Tab');
    await until('60 saved', async () => (await stored()).recording.clip_seconds === 60);
    assert.equal(await select.inputValue(), '60');
    assert.equal(await custom.count(), 0);
    await row(page, 'Qualidade').locator('select').selectOption('high');
    await until('high saved', async () => (await stored()).recording.quality === 'high');
    await page.close();
  });

  it('saves a typed hotkey and shows a conflict as a notice until it is mended', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const page = await open('#settings');
    await openTab(page, 'Atalhos');
    const keys = (await stored()).hotkeys;
    const input = row(page, 'Salvar clipe').locator('.hotkey-input');

    await input.click();
    await page.keyboard.press('Control+Alt+KeyK');
    await until('the toast', async () => (await toastText(page)) === 'Configurações salvas');
    assert.equal((await stored()).hotkeys.save_clip, 'Ctrl+Alt+K');
    assert.equal(await page.locator('.notice.err').count(), 0);

    // The microphone's combination for saving too: the program reports the conflict.
    const mic = row(page, 'Microfone na gravação').locator('.hotkey-input');
    await mic.click();
    await page.keyboard.press('Control+Alt+KeyK');
    await until('the conflict toast', async () => (await toastText(page)) === 'Salvo, com conflitos de atalho');
    await until('the notice', async () => (await page.locator('.notice.err').count()) === 1);
    assert.equal(await page.textContent('.notice.err'), 'Conflito: "Ctrl+Alt+K" está atribuído a mais de uma ação');
    assert.deepEqual((await env.program.invoke('get_runtime')).body.hotkey_errors, ['Conflito: "Ctrl+Alt+K" está atribuído a mais de uma ação']);
    await screenshots(page, 'settings-hotkeys');

    await mic.click();
    await page.keyboard.press('Backspace');
    await until('the notice gone', async () => (await page.locator('.notice.err').count()) === 0);
    assert.equal((await stored()).hotkeys.toggle_mic, '');
    assert.notEqual(keys.toggle_mic, undefined);
    await page.close();
  });

  it('refuses a clips folder that cannot be made, shows why and keeps the stored one', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const page = await open('#settings');
    await openTab(page, 'Armazenamento');
    const field = row(page, 'Pasta dos clipes');
    const input = field.locator('input');
    const before = await input.inputValue();
    await until('the free space', async () => /GB livres neste disco$/.test(await field.locator('.folder-ok').textContent().catch(() => '')));
    const file = fakeExe('um arquivo.txt');
    await input.fill(join(file, 'clipes'));
    await input.press('Enter');
    await until('the error', async () => (await field.locator('.folder-err').textContent().catch(() => '')).startsWith('Não foi possível criar a pasta: '));
    assert.equal(await input.inputValue(), before);
    assert.equal((await stored()).storage.clips_dir, before);

    // The storage limit: an emptied field is refused and keeps the stored value; typed key by key, 50
    // is stored as 50.
    const limit = row(page, 'Limite de armazenamento (GB)').locator('input');
    const was = (await stored()).storage.max_gb;
    await typeKeys(page, limit, '');
    await limit.press('Tab');
    await until('the refusal', async () => (await toastText(page)) === 'Digite um número; use vírgula ou ponto para as casas decimais.');
    await page.waitForTimeout(400);
    assert.equal((await stored()).storage.max_gb, was);
    assert.equal(await limit.inputValue(), String(was));
    await typeKeys(page, limit, '50', { shot: 'settings-typing-storage', at: 1 });
    await limit.press('Tab');
    await until('50 saved', async () => (await stored()).storage.max_gb === 50);
    await screenshots(page, 'settings-storage');
    await page.close();
  });

  it('reads the storage limit as typed: a decimal comma is a decimal, a grouping point groups, a text that is no number changes nothing', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const page = await open('#settings');
    await openTab(page, 'Armazenamento');
    const limit = row(page, 'Limite de armazenamento (GB)').locator('input');
    await typeKeys(page, limit, '40');
    await limit.press('Tab');
    await until('40 saved', async () => (await stored()).storage.max_gb === 40);
    // [typed, key that leaves the field, stored, toast]
    const refused = 'Digite um número; use vírgula ou ponto para as casas decimais.';
    const cases = [
      ['-', 'Tab', 40, refused],
      ['e', 'Tab', 40, refused],
      ['2,5', 'Tab', 3, 'Configurações salvas'],
      ['-', 'Enter', 3, refused],
      ['12,4', 'Enter', 12, 'Configurações salvas'],
      ['1,2,3', 'Tab', 12, refused],
      ['2.5', 'Tab', 3, 'Configurações salvas'],
      ['1.000', 'Tab', 1000, 'Configurações salvas'],
      ['', 'Enter', 1000, refused],
      ['1.000.0', 'Tab', 1000, refused],
    ];
    for (const [typed, leave, want, toast] of cases) {
      await page.evaluate(() => document.querySelector('.toast')?.classList.remove('show'));
      await typeKeys(page, limit, typed);
      await limit.press(leave);
      await until(`the toast after ${typed}`, async () => (await toastText(page)) === toast);
      await page.waitForTimeout(400);
      assert.equal((await stored()).storage.max_gb, want, typed);
      assert.equal(await limit.inputValue(), String(want), typed);
    }
    await page.close();
  });

  it('stores a decimal storage limit as a whole number, says nothing in English and saves the next change', async (t) => {
    if (env.skip) return t.skip(env.skip);
    let page = await open('#settings');
    await openTab(page, 'Armazenamento');
    const limit = () => row(page, 'Limite de armazenamento (GB)').locator('input');
    const saves = recordCalls(page, 'save_settings');
    await typeKeys(page, limit(), '2.5', { shot: 'settings-typing-decimal', at: 3 });
    await limit().press('Tab');
    await until('3 saved', async () => (await stored()).storage.max_gb === 3);
    assert.equal(await limit().inputValue(), '3');
    await until('the toast', async () => (await toastText(page)) === 'Configurações salvas');
    assert.deepEqual(saves.map((c) => c.new.storage.max_gb), [3]);
    assert.doesNotMatch(await page.innerText('body'), ENGLISH);

    // The next change goes out and is stored, and both survive a reload.
    const cleanup = (await stored()).storage.auto_cleanup;
    await row(page, 'Limpeza automática').locator('.switch').click();
    await until('the switch saved', async () => (await stored()).storage.auto_cleanup === !cleanup);
    await page.close();
    page = await open('#settings');
    await openTab(page, 'Armazenamento');
    assert.equal(await limit().inputValue(), '3');
    assert.equal(await row(page, 'Limpeza automática').locator('input').isChecked(), !cleanup);
    await page.close();
  });

  it('shows a refused save in Portuguese, logs the detail and lets the next change through', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const page = await open('#settings');
    await openTab(page, 'Sistema');
    const logged = [];
    page.on('console', (m) => m.type() === 'error' && logged.push(m.text()));
    const refusal = 'invalid args `new` for command `save_settings`: invalid type: floating point `2.5`, expected u32';
    // The program refuses the first save with its decoder's text.
    let refused = 0;
    await page.route(
      (url) => url.pathname === '/invoke/save_settings',
      (route) => {
        if (refused++ > 0) return route.fallback();
        return route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify(refusal) });
      },
    );
    const before = (await stored()).general;
    const notifications = row(page, 'Notificações').locator('input');
    await row(page, 'Notificações').locator('.switch').click();
    await until('the Portuguese toast', async () => (await toastText(page)) === 'Não foi possível salvar os ajustes.');
    assert.doesNotMatch(await page.innerText('body'), ENGLISH);
    await until('the detail in the console', () => logged.some((l) => l.includes(refusal)));
    // Refused by the decoder, the edit is not kept (it would sink every later save): the switch shows
    // what is stored again. (A refusal in the program's own words keeps the edit; see page.test.mjs.)
    await until('the switch back', async () => (await notifications.isChecked()) === before.notifications);
    assert.deepEqual((await stored()).general, before);

    await row(page, 'Sons de aviso').locator('.switch').click();
    await until('the next change saved', async () => (await stored()).general.sounds === !before.sounds);
    assert.equal((await stored()).general.notifications, before.notifications);
    await until('the toast', async () => (await toastText(page)) === 'Configurações salvas');
    await page.close();
  });

  it('shows the audio sources and the start-with-Windows status; a screenshot of each', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const page = await open('#settings');
    await openTab(page, 'Áudio');
    assert.deepEqual(await page.locator('.row .desc .title').allTextContents(), ['Jogo', 'Chat', 'Mídia', 'Microfone']);
    await row(page, 'Mídia').locator('.switch').click();
    await until('saved', async () => (await stored()).recording.audio_other === true);
    await screenshots(page, 'settings-audio');

    await openTab(page, 'Sistema');
    const statuses = recordCalls(page, 'autostart_status');
    const pill = row(page, 'Iniciar com o Windows').locator('.pill');
    await until('the status', async () => (await pill.count()) === 1);
    const wanted = (await stored()).general.autostart;
    const registered = (await env.program.invoke('autostart_status')).body;
    assert.equal(registered, wanted, 'the Linux stand-in registers what is asked');
    assert.equal(await pill.textContent(), registered ? 'Registrado no Windows' : 'Desligado');
    await row(page, 'Iniciar com o Windows').locator('.switch').click();
    await until('the new answer', async () => (await pill.textContent()) === (wanted ? 'Desligado' : 'Registrado no Windows'));
    assert.equal(statuses.length, 2);
    await screenshots(page, 'settings-general');
    await page.close();
  });
});
