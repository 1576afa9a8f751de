// The clips page, the clip editor and the share dialog: their computations away from the browser.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { categories_of, format_clip_date, kept_category, shown_clips, total_bytes } from '../src/pages/clips_model.js';
import {
  cut_chosen,
  drag_handle,
  file_name_of,
  format_clock,
  parse_track_title,
  play_from,
  preview_gain,
  readable,
  ruler_marks,
  ruler_step,
  shown_tracks,
  time_at,
  trim_enabled,
} from '../src/pages/editor_model.js';
import { initial_size, share_error, share_size_fits, too_long_text } from '../src/pages/share_model.js';

const clip = (game, favorite = false, bytes = 1000) => ({ path: `/c/${game}/${Math.random()}.mp4`, game, favorite, bytes });

describe('clip categories', () => {
  it('lists all, favourites when any, then games in order of first occurrence', () => {
    const cases = [
      [[], ['Todos']],
      [[clip('Doom'), clip('Doom')], ['Todos', 'Doom']],
      [[clip('Doom'), clip('Doom', true)], ['Todos', '★ Favoritos', 'Doom']],
      [[clip('B'), clip('A'), clip('B'), clip('C', true)], ['Todos', '★ Favoritos', 'B', 'A', 'C']],
    ];
    for (const [clips, want] of cases) assert.deepEqual(categories_of(clips), want);
  });

  it('filters by category in list order; the size counts the whole list', () => {
    const list = [clip('A', false, 5), clip('B', true, 7), clip('A', true, 11)];
    assert.deepEqual(shown_clips(list, 'Todos'), list);
    assert.deepEqual(shown_clips(list, '★ Favoritos'), [list[1], list[2]]);
    assert.deepEqual(shown_clips(list, 'A'), [list[0], list[2]]);
    assert.equal(total_bytes(list), 23);
  });

  it('falls back to "Todos" once the chosen category is gone', () => {
    const cases = [
      [[clip('A'), clip('B')], 'B', 'B'],
      [[clip('A')], 'B', 'Todos'],
      [[clip('A', false)], '★ Favoritos', 'Todos'],
      [[clip('A', true)], '★ Favoritos', '★ Favoritos'],
    ];
    for (const [list, chosen, want] of cases) assert.equal(kept_category(list, chosen), want, chosen);
  });

  it('dates a clip with day, short month and time, without year or seconds', () => {
    const text = format_clip_date(Date.UTC(2024, 2, 5, 15, 7, 42) / 1000);
    assert.match(text, /05/);
    assert.match(text, /mar/);
    assert.match(text, /\d\d:07/);
    assert.doesNotMatch(text, /2024|42/);
  });
});

describe('clip editor values', () => {
  it('writes clock times and file names', () => {
    const cases = [
      [format_clock, 65.7, '1:05'],
      [format_clock, 3600, '60:00'],
      [format_clock, -3, '0:00'],
      [format_clock, 9.99, '0:09'],
      [file_name_of, 'C:\\Clipes\\Doom\\a_corte.mp4', 'a_corte.mp4'],
      [file_name_of, '/clips/x/b.mp4', 'b.mp4'],
      [file_name_of, 'solto.mp4', 'solto.mp4'],
    ];
    for (const [fn, value, want] of cases) assert.equal(fn(value), want, `${fn.name}(${value})`);
  });

  it('chooses the ruler step and its marks', () => {
    const cases = [
      [10, 2, ['0:00', '0:02', '0:04', '0:06', '0:08', '0:10']],
      [100, 15, ['0:00', '0:15', '0:30', '0:45', '1:00', '1:15', '1:30']],
      [0, 1, ['0:00']],
    ];
    for (const [duration, step, marks] of cases) {
      assert.equal(ruler_step(duration), step, `${duration}`);
      assert.deepEqual(ruler_marks(duration).map(format_clock), marks);
    }
    assert.equal(ruler_step(5401), 900);
  });

  it('colours tracks by kind, else by lane, and keeps only the apps between the first two separators', () => {
    const cases = [
      ['Jogo — doom.exe', 3, { kind: 'Jogo', apps: 'doom.exe', color: '#2dd4bf' }],
      ['Chat — discord.exe — resto', 0, { kind: 'Chat', apps: 'discord.exe', color: '#38bdf8' }],
      ['Jogo extra', 2, { kind: 'Jogo extra', apps: '', color: '#2dd4bf' }],
      ['Microfone', 0, { kind: 'Microfone', apps: '', color: '#a78bfa' }],
      ['Faixa 3', 6, { kind: 'Faixa 3', apps: '', color: '#fb923c' }],
      ['Jogo—sem espaços', 1, { kind: 'Jogo—sem espaços', apps: '', color: '#2dd4bf' }],
    ];
    for (const [title, lane, want] of cases) assert.deepEqual(parse_track_title(title, lane), want, title);
  });

  it('shows the stems without the mix, one lone track as "Áudio" when unnamed, nothing without audio', () => {
    assert.deepEqual(
      shown_tracks(['Mix', 'Jogo', 'Chat', 'Mídia', 'Microfone']).map((t) => [t.title, t.index]),
      [['Jogo', 1], ['Chat', 2], ['Mídia', 3], ['Microfone', 4]],
    );
    assert.deepEqual(shown_tracks(['Faixa 1']).map((t) => [t.title, t.index]), [['Áudio', 0]]);
    assert.deepEqual(shown_tracks(['Jogo — x.exe']).map((t) => [t.title, t.index]), [['Jogo — x.exe', 0]]);
    assert.deepEqual(shown_tracks([]), []);
  });

  it('keeps the selection at least half a second long while a handle moves', () => {
    const cases = [
      ['l', [0, 10], 9.8, [9.5, 10]],
      ['l', [0, 10], 3, [3, 10]],
      ['r', [4, 10], 1, [4, 4.5]],
      ['r', [4, 10], 8, [4, 8]],
    ];
    for (const [handle, sel, t, want] of cases) assert.deepEqual(drag_handle(handle, sel, t), want, `${handle} ${t}`);
    assert.equal(time_at(50, 100, 400, 20), 0);
    assert.equal(time_at(700, 100, 400, 20), 20);
    assert.equal(time_at(200, 100, 400, 20), 5);
  });

  it('offers the trim only for a cut or a changed volume, and never while saving', () => {
    const cases = [
      [[0, 10], [1, 1], false, false],
      [[0.04, 9.96], [1, 1], false, false],
      [[0.06, 10], [1, 1], false, true],
      [[0, 9.9], [1], false, true],
      [[0, 10], [1, 0.95], false, true],
      [[2, 8], [1], true, false],
    ];
    for (const [sel, vols, saving, want] of cases) assert.equal(trim_enabled(sel, 10, vols, saving), want, `${sel} ${vols}`);
    assert.equal(cut_chosen([0, 0], 0), false);
    // A clip without a duration is never cut, whatever its volumes say.
    assert.equal(trim_enabled([0, 0], 0, [1, 0.5], false), false);
  });

  it('takes a clip as readable only with a positive duration', () => {
    const cases = [
      [null, false],
      [{ duration: 0 }, false],
      [{ duration: null }, false],
      [{}, false],
      [{ duration: Number.NaN }, false],
      [{ duration: 0.04 }, true],
      [{ duration: 10 }, true],
    ];
    for (const [info, want] of cases) assert.equal(readable(info), want, JSON.stringify(info));
  });

  it('plays from the selection start when the position is at its end or before it', () => {
    const cases = [
      [9.97, [2, 10], 2],
      [10, [2, 10], 2],
      [1, [2, 10], 2],
      [5, [2, 10], 5],
    ];
    for (const [position, sel, want] of cases) assert.equal(play_from(position, sel), want, `${position}`);
  });

  it('gives each preview its volume, silence while muted, 1 when unknown', () => {
    assert.deepEqual([0, 1, 2].map((k) => preview_gain([0.5, 2], k, false)), [0.5, 2, 1]);
    assert.deepEqual([0, 1].map((k) => preview_gain([0.5, 2], k, true)), [0, 0]);
  });
});

describe('share sizes', () => {
  it('fits a size to the selection with and without audio', () => {
    const cases = [
      [10, 308, true, true],
      [10, 310, true, false],
      [50, 1225, true, true],
      [50, 1227, true, false],
      [100, 2451, true, true],
      [100, 2452, true, false],
      [10, 500, false, true],
      [10, 507, false, false],
      [0, 1e6, true, true],
    ];
    for (const [mb, seconds, audio, want] of cases) assert.equal(share_size_fits(mb, seconds, audio), want, `${mb} MB ${seconds} s`);
  });

  it('starts at the smallest size that fits, else the original', () => {
    const cases = [
      [60, true, 10],
      [600, true, 50],
      [2000, true, 100],
      [3000, true, 0],
      [500, false, 10],
    ];
    for (const [seconds, audio, want] of cases) assert.equal(initial_size(seconds, audio), want, `${seconds} s`);
  });

  it('words the size error and offers the editor only for a too long selection', () => {
    assert.equal(too_long_text(10), 'Este clipe é longo demais para comprimir para 10 MB');
    assert.deepEqual(share_error('O clipe é longo demais'), { kind: 'error', msg: 'O clipe é longo demais', trim: true });
    assert.equal(share_error('O arquivo ficou acima de 10 MB').trim, false);
  });
});
