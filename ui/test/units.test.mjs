// The page's own computations, away from the browser: formatting, the home page's derived values
// the texts the form widgets make and what a person reads of a refused command.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { COMMAND_REFUSED, SAVE_REFUSED, refusal_text } from '../src/errors.js';
import { binding_of, clean_folder_text } from '../src/form.js';
import { format_bytes, format_countdown, format_duration } from '../src/format.js';
import { TIMELINE_BARS, last_clip_card, last_clip_name } from '../src/pages/home_model.js';
import { app_label, chatmix_state, menu_place, step_value, volume_text, with_route } from '../src/pages/mixer_model.js';

describe('formatting', () => {
  it('writes durations, countdowns and sizes', () => {
    const cases = [
      [format_duration, 45, '45 s'],
      [format_duration, 60, '1 min'],
      [format_duration, 61, '1 min 1 s'],
      [format_duration, 90, '1 min 30 s'],
      [format_duration, 120, '2 min'],
      [format_duration, 3600, '60 min'],
      [format_countdown, 60, '-1:00'],
      [format_countdown, 90, '-1:30'],
      [format_countdown, 15, '-0:15'],
      [format_countdown, 45, '-0:45'],
      [format_bytes, 999_999, '1000 KB'],
      [format_bytes, 1_000_000, '1 MB'],
      [format_bytes, 1.5e9, '1.50 GB'],
      [format_bytes, 999, '1 KB'],
      [format_bytes, 0, '0 KB'],
    ];
    for (const [fn, value, want] of cases) assert.equal(fn(value), want, `${fn.name}(${value})`);
  });
});

describe('home page values', () => {
  it('has 64 fixed bar heights between 30 and 83', () => {
    assert.equal(TIMELINE_BARS.length, 64);
    assert.deepEqual(TIMELINE_BARS.slice(0, 8), [30, 70, 70, 40, 32, 45, 56, 31]);
    assert.equal(Math.min(...TIMELINE_BARS), 30);
    assert.equal(Math.max(...TIMELINE_BARS), 83);
  });

  it('names the last clip by its file without a video extension', () => {
    const cases = [
      ['C:\\Clipes\\Jogo\\Partida_2024.MKV', 'Partida_2024'],
      ['/clips/Jogo/a.mp4', 'a'],
      ['C:\\Clipes\\b.mov', 'b.mov'],
      ['C:\\Clipes\\c.mp4.part', 'c.mp4.part'],
      ['semcaminho.Mp4', 'semcaminho'],
      [null, null],
    ];
    for (const [path, want] of cases) assert.equal(last_clip_name(path), want, path);
  });

  it('says on the last clip card when part of its picture has no sound, as its notice did', () => {
    const clip = 'C:\\Clipes\\Jogo\\Partida_2024.mp4';
    const cases = [
      [{ last_clip: null }, { value: '—', hint: 'Nenhum clipe nesta sessão', warn: false }],
      [{ last_clip: clip }, { value: 'Salvo', hint: 'Partida_2024', warn: false }],
      [{ last_clip: clip, last_clip_sound_incomplete: false }, { value: 'Salvo', hint: 'Partida_2024', warn: false }],
      [{ last_clip: clip, last_clip_sound_incomplete: true }, { value: 'Salvo, som incompleto', hint: 'Partida_2024', warn: true }],
    ];
    for (const [runtime, want] of cases) assert.deepEqual(last_clip_card(runtime), want, JSON.stringify(runtime));
  });
});

describe('form texts', () => {
  const key = (code, mods = {}) => ({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
  it('builds bindings from held modifiers in a fixed order and the physical key', () => {
    const cases = [
      [key('KeyS', { ctrlKey: true, shiftKey: true }), 'Ctrl+Shift+S'],
      [key('Digit1', { altKey: true }), 'Alt+1'],
      [key('KeyA', { metaKey: true }), 'A'],
      [key('F8'), 'F8'],
      [key('Numpad1', { shiftKey: true, altKey: true, ctrlKey: true }), 'Ctrl+Alt+Shift+Numpad1'],
      [key('ArrowUp'), 'ArrowUp'],
      [key('Space', { ctrlKey: true }), 'Ctrl+Space'],
    ];
    for (const [event, want] of cases) assert.equal(binding_of(event), want);
  });

  it('cleans a typed folder of blanks and one pair of quotes', () => {
    const cases = [
      ['  "D:\\Clipes"  ', 'D:\\Clipes'],
      ['"D:\\Clipes', 'D:\\Clipes'],
      ['D:\\Clipes"', 'D:\\Clipes'],
      ['""D:\\x""', '"D:\\x"'],
      ['   ', ''],
      ['""', ''],
    ];
    for (const [text, want] of cases) assert.equal(clean_folder_text(text), want, text);
  });
});

describe('mixer page', () => {
  it('steps the fader, names chips and words volumes, the chat mix and routes', () => {
    const steps = [
      [0.98, 0.05, 1],
      [0.03, -0.05, 0],
      [0.5, -0.05, 0.45],
      [0.1, 0.05, 0.15],
    ];
    for (const [from, delta, want] of steps) assert.equal(step_value(from, delta), want, `${from} ${delta}`);
    for (const [exe, want] of [
      ['discord.exe', 'discord'],
      ['Game.EXE', 'Game'],
      ['my.exe.app', 'my.exe.app'],
    ]) {
      assert.equal(app_label(exe), want);
    }
    assert.deepEqual([volume_text(0.555, false), volume_text(0.7, true)], ['56%', 'Mudo']);
    assert.deepEqual([0, -0.05, 0.4].map(chatmix_state), ['equilibrado', 'favorecendo o jogo', 'favorecendo o chat']);
    const routes = { 'discord.exe': 'chat' };
    assert.deepEqual(with_route(routes, 'discord.exe', 'master'), {});
    assert.deepEqual(with_route(routes, 'cs2.exe', 'game'), { 'discord.exe': 'chat', 'cs2.exe': 'game' });
    assert.deepEqual(routes, { 'discord.exe': 'chat' }, 'the old routes stay untouched');
  });
});

describe('mixer menu', () => {
  it('stands under its chip, inside the window, and above the chip only when there is no room below', () => {
    const menu = { width: 190, height: 206 };
    const chip = (left, top) => ({ left, top, bottom: top + 34 });
    const cases = [
      // The chip of the issue (y 480-514) in a 1180 x 760 window: under it.
      [chip(300, 480), 1180, 760, { top: 518, left: 300 }],
      // Too low for the menu below: above the chip.
      [chip(300, 600), 1180, 760, { top: 600 - 4 - 206, left: 300 }],
      // Too low below and too high above (a short window): below, the better half.
      [chip(300, 100), 1180, 300, { top: 138, left: 300 }],
      // Near the right edge: moved left to stay 8 px inside.
      [chip(1100, 480), 1180, 760, { top: 518, left: 1180 - 8 - 190 }],
    ];
    for (const [c, w, h, want] of cases) assert.deepEqual(menu_place(c, menu, w, h), want, JSON.stringify(c));
  });
});

describe('refusals', () => {
  it("shows the program's own sentences and puts every other text behind a Portuguese one", () => {
    const shown = [
      'Informe o caminho completo de um arquivo .exe existente.',
      'Clipe não encontrado.',
      'Ação desconhecida: pular.',
      // A system message quoted after the program's own words.
      'Não foi possível criar a pasta: Permission denied',
      'Falha ao salvar: failed to write whole buffer',
    ];
    for (const text of shown) assert.equal(refusal_text(text, SAVE_REFUSED, 'test'), text);
    const hidden = [
      'invalid args `new` for command `save_settings`: invalid type: floating point `2.5`, expected u32',
      'command save_settings missing required key new',
      'comando desconhecido: salvar',
      'argumentos inválidos para save_settings: não é um objeto JSON',
      'estado não registrado: AppState',
      'origem recusada',
      'Unknown key Foo',
      '',
      null,
      { message: 'x' },
      new TypeError('Failed to fetch'),
    ];
    const logged = [];
    const error = console.error;
    console.error = (...args) => logged.push(args);
    try {
      for (const text of hidden) assert.equal(refusal_text(text, SAVE_REFUSED, 'save_settings'), SAVE_REFUSED, String(text));
      assert.equal(refusal_text('missing field `fps`', COMMAND_REFUSED, 'clip_info'), COMMAND_REFUSED);
    } finally {
      console.error = error;
    }
    // Each hidden detail reaches the console with the command's name.
    assert.equal(logged.length, hidden.length + 1);
    assert.deepEqual(logged[0], ['save_settings refused:', hidden[0]]);
  });
});
