// The games and settings pages' own computations, away from the browser: size estimates, the number
// fields' bounds, the custom duration, the autostart pill and the games list edits.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { badge_letter, is_playing, name_argument, with_capture, without_game } from '../src/pages/games_model.js';
import {
  autostart_pill,
  bounded_number,
  cleanup_preview,
  count_audio_tracks,
  duration_of_choice,
  estimate_video_kbps,
  estimates,
  group_digits,
  is_custom_duration,
  native_base_kbps,
} from '../src/pages/settings_model.js';
import { format_bytes } from '../src/format.js';

const DEFAULTS = {
  clip_seconds: 60,
  quality: 'high',
  resolution: '1080p',
  fps: 60,
  codec: 'h264',
  encoder: 'auto',
  bitrate_auto: true,
  bitrate_kbps: 20000,
  capture_mode: 'game',
  audio_game: true,
  audio_chat: true,
  audio_mic: true,
  audio_other: false,
};
const NATIVE = 20000;

describe('size estimates', () => {
  it('gives the defaults 155 MB a clip and 206 MB of buffer with four tracks', () => {
    const e = estimates(DEFAULTS, NATIVE, null);
    assert.equal(e.video, 20000);
    assert.equal(e.tracks, 4);
    assert.equal(e.clip, 154.8e6);
    assert.equal(e.buffer, 206.4e6);
    assert.equal(format_bytes(e.clip), '155 MB');
    assert.equal(format_bytes(e.buffer), '206 MB');
    assert.equal(e.hint, '20.0 Mbps vídeo + 4 faixa(s) de áudio');
    assert.equal(e.free, null);
    assert.equal(e.fit, null);
  });

  it('counts the clips that fit in the free space', () => {
    const e = estimates(DEFAULTS, NATIVE, 500);
    assert.equal(e.free, 500e9);
    assert.equal(e.fit, 3229);
    assert.equal(group_digits(e.fit), '3.229');
    assert.equal(estimates(DEFAULTS, NATIVE, 0).fit, 0);
  });

  it('computes the video bitrate from resolution, quality, fps and codec, or takes the manual one', () => {
    const cases = [
      [{ resolution: '1440p', quality: 'very_high', fps: 120, codec: 'av1' }, 50144],
      [{ resolution: '720p', quality: 'low', fps: 30, codec: 'hevc' }, Math.round(9000 * 0.4 * 0.5 ** 0.8 * 0.7)],
      [{ resolution: '2160p' }, 60000],
      [{ resolution: 'native' }, NATIVE],
      [{ resolution: '8k', quality: 'insane', codec: 'vp9' }, 20000],
      [{ resolution: 'toString', quality: 'constructor', codec: '__proto__' }, 20000],
      [{ quality: 'custom', bitrate_kbps: 8000, resolution: '2160p', fps: 120, codec: 'av1' }, 8000],
      [{ bitrate_auto: false, bitrate_kbps: 1234 }, 1234],
    ];
    for (const [change, want] of cases) {
      assert.equal(estimate_video_kbps({ ...DEFAULTS, ...change }, NATIVE), want, JSON.stringify(change));
    }
  });

  it('scales the native base by the screen area in device pixels', () => {
    assert.equal(native_base_kbps(1920, 1080), 20000);
    assert.equal(native_base_kbps(2560, 1440), 35556);
    assert.equal(native_base_kbps(1920 * 1.5, 1080 * 1.5), 45000);
  });

  it('counts the mix track beside each source, and no track without sources', () => {
    const off = { audio_game: false, audio_chat: false, audio_mic: false, audio_other: false };
    assert.equal(count_audio_tracks(off), 0);
    assert.equal(count_audio_tracks({ ...off, audio_other: true }), 2);
    assert.equal(count_audio_tracks({ audio_game: true, audio_chat: true, audio_mic: true, audio_other: true }), 5);
    assert.match(estimates({ ...DEFAULTS, ...off }, NATIVE, null).hint, / \+ 0 faixa\(s\) de áudio$/);
  });

  it('groups digits with a point every three', () => {
    const cases = [
      [0, '0'],
      [999, '999'],
      [1000, '1.000'],
      [1234567, '1.234.567'],
    ];
    for (const [n, want] of cases) assert.equal(group_digits(n), want);
  });
});

describe('number fields', () => {
  it('store min for zero, nothing for a text that is no number or empty, and the bounded whole number otherwise', () => {
    const cases = [
      ['0', 5, 3600, 5],
      ['0,0', 5, 3600, 5],
      // No number: the stored value stays.
      ['abc', 5, 3600, null],
      ['-', 1, 10000, null],
      ['e', 1, 10000, null],
      ['.', 1, 10000, null],
      [',', 1, 10000, null],
      ['2,5,1', 1, 10000, null],
      ['2.5,1', 1, 10000, null],
      ['1 000', 1, 10000, null],
      ['5000', 5, 3600, 3600],
      ['3', 5, 3600, 5],
      ['-20', 5, 3600, 5],
      ['90', 5, 3600, 90],
      ['1', 1000, 200000, 1000],
      ['150', 1000, 200000, 1000],
      ['250000', 1000, 200000, 200000],
      ['1234', 1000, 200000, 1234],
      // Empty is no number either: the stored value stays.
      ['', 5, 3600, null],
      ['', 1, 10000, null],
      [' ', 1, 10000, null],
      // A point before groups of exactly three digits groups thousands, as the page writes them.
      ['1.000', 1, 10000, 1000],
      ['25.000', 1000, 200000, 25000],
      ['1.000,5', 1, 10000, 1001],
      ['1.000,4', 1, 10000, 1000],
      ['1.234.567', 1000, 2000000, 1234567],
      ['-1.000', 1, 10000, 1],
      ['1.00', 1, 10000, 1],
      ['2.50', 1, 10000, 3],
      ['1.0000', 1, 10000, 1],
      ['0.500', 1, 10000, 1],
      ['1.000.5', 1, 10000, null],
      ['1,000.5', 1, 10000, null],
      ['1.000,5,1', 1, 10000, null],
      // Whole numbers only: a decimal goes to the nearest one, then within the bounds.
      ['2.5', 1, 10000, 3],
      ['2.4', 1, 10000, 2],
      ['45.5', 5, 3600, 46],
      ['8000.5', 1000, 200000, 8001],
      ['0.4', 1, 10000, 1],
      ['3600.4', 5, 3600, 3600],
      ['1e3', 1, 10000, 1000],
      // A decimal comma as Brazilians type it, as the point.
      ['2,5', 1, 10000, 3],
      ['2,4', 1, 10000, 2],
      [',5', 1, 10000, 1],
      ['45,5', 5, 3600, 46],
      ['8000,5', 1000, 200000, 8001],
      [' 12,6 ', 1, 10000, 13],
    ];
    for (const [text, min, max, want] of cases) assert.strictEqual(bounded_number(text, min, max), want, text);
  });

  it('keeps custom mode for any duration outside the presets', () => {
    const cases = [
      [60, false],
      [1200, false],
      [15, false],
      [45, true],
      [5, true],
      [3600, true],
      [-1, true],
    ];
    for (const [seconds, custom] of cases) assert.equal(is_custom_duration(seconds), custom, String(seconds));
    assert.equal(duration_of_choice(-1), 45);
    assert.equal(duration_of_choice(300), 300);
  });
});

describe('cleanup preview', () => {
  it('counts the oldest clips the cleanup would delete at once, sparing favourites and the last clip', () => {
    const GB = 1e9;
    // Newest first, as list_clips gives them.
    const clips = [
      { path: 'C:\\c\\d.mp4', bytes: 0.2 * GB, favorite: false },
      { path: 'C:\\c\\c.mp4', bytes: 0.3 * GB, favorite: false },
      { path: 'C:\\c\\b.mp4', bytes: 0.3 * GB, favorite: true },
      { path: 'C:\\c\\a.mp4', bytes: 0.6 * GB, favorite: false },
    ];
    const storage = (over) => ({ auto_cleanup: true, protect_favorites: true, max_gb: 1, ...over });
    const cases = [
      ['over the limit: the oldest goes', storage(), null, { count: 1, bytes: 0.6 * GB }],
      ['at the limit: nothing', storage({ max_gb: 2 }), null, { count: 0, bytes: 0 }],
      ['cleanup off: nothing', storage({ auto_cleanup: false }), null, { count: 0, bytes: 0 }],
      ['a limit of 0 is no limit', storage({ max_gb: 0 }), null, { count: 0, bytes: 0 }],
      // Spared clips stay in the total: only the favourite and the last clip are left.
      ['favourite spared', storage({ max_gb: 0.4 }), 'c:\\C\\D.MP4', { count: 2, bytes: 0.9 * GB }],
      ['favourites unprotected', storage({ max_gb: 0.4, protect_favorites: false }), null, { count: 3, bytes: 1.2 * GB }],
    ];
    for (const [what, s, last, want] of cases) {
      const got = cleanup_preview(clips, s, last);
      assert.equal(got.count, want.count, what);
      assert.ok(Math.abs(got.bytes - want.bytes) < 1, `${what}: ${got.bytes}`);
    }
    assert.deepEqual(cleanup_preview([], storage(), null), { count: 0, bytes: 0 });

    // The older clips favourites: the newest is the only one the cleanup can take, and it counts,
    // unless it is the clip saved last.
    const favouritesBehind = [
      { path: 'C:\\c\\new.mp4', bytes: 0.4 * GB, favorite: false },
      { path: 'C:\\c\\mid.mp4', bytes: 0.4 * GB, favorite: true },
      { path: 'C:\\c\\old.mp4', bytes: 0.4 * GB, favorite: true },
    ];
    const behind = [
      ['the newest goes', null, { count: 1, bytes: 0.4 * GB }],
      ['the newest is the last clip', 'C:\\c\\new.mp4', { count: 0, bytes: 0 }],
    ];
    for (const [what, last, want] of behind) {
      const got = cleanup_preview(favouritesBehind, storage(), last);
      assert.equal(got.count, want.count, what);
      assert.ok(Math.abs(got.bytes - want.bytes) < 1, `${what}: ${got.bytes}`);
    }
  });
});

describe('autostart pill', () => {
  it('judges the last answer against the setting as it stands', () => {
    const cases = [
      [null, true, null],
      [null, false, null],
      [true, true, ['Registrado no Windows', 'ok']],
      [true, false, ['Registrado no Windows', 'ok']],
      [false, true, ['Falha ao registrar', 'err']],
      [false, false, ['Desligado', '']],
    ];
    for (const [answer, wanted, want] of cases) assert.deepEqual(autostart_pill(answer, wanted), want, `${answer}/${wanted}`);
  });
});

describe('games list', () => {
  const games = [
    { name: 'Alfa', exe: 'alfa.exe', path: 'C:\\a\\alfa.exe', capture_enabled: true, manual: false, hotkey: null },
    { name: 'Beta', exe: 'beta.exe', path: 'C:\\b\\beta.exe', capture_enabled: true, manual: true, hotkey: 'F9' },
    { name: 'Gama', exe: 'gama.exe', path: 'C:\\g\\gama.exe', capture_enabled: false, manual: false, hotkey: null },
  ];

  it('switches one entry and removes one, leaving the input and the other entries untouched', () => {
    const frozen = structuredClone(games);
    const switched = with_capture(games, 'beta.exe', false);
    assert.deepEqual(switched[1], { ...games[1], capture_enabled: false });
    assert.equal(switched[0], games[0]);
    assert.equal(switched[2], games[2]);
    // The page's two quick edits in a row: the second game off, then the first removed.
    assert.deepEqual(without_game(switched, 'alfa.exe'), [{ ...games[1], capture_enabled: false }, games[2]]);
    assert.deepEqual(without_game(games, 'gama.exe'), games.slice(0, 2));
    assert.deepEqual(games, frozen);
    // Made again on a list read afresh, in which a game came first, they still take the same games.
    const fresh = [{ ...games[2], exe: 'novo.exe', name: 'Novo' }, ...games];
    assert.deepEqual(without_game(with_capture(fresh, 'beta.exe', false), 'alfa.exe').map((g) => [g.exe, g.capture_enabled]), [
      ['novo.exe', false],
      ['beta.exe', false],
      ['gama.exe', false],
    ]);
  });

  it('marks only the entry with the current game\'s exe as playing', () => {
    const runtime = { current_game: { name: 'Alfa', exe: 'beta.exe' } };
    assert.deepEqual(
      games.map((g) => is_playing(g, runtime)),
      [false, true, false],
    );
    assert.equal(is_playing(games[0], { current_game: null }), false);
  });

  it('draws the badge from the first character and sends no name for an empty field', () => {
    assert.equal(badge_letter('ístria'), 'Í');
    assert.equal(badge_letter('😀 jogo'), '😀');
    assert.equal(badge_letter(''), '');
    assert.equal(name_argument(''), null);
    assert.equal(name_argument(' '), ' ');
    assert.equal(name_argument('Meu Jogo'), 'Meu Jogo');
  });
});
