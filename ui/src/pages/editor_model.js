// What the clip editor derives from a clip's information and its selection, apart from its drawing.

export const MIN_SELECTION = 0.5;
export const RULER_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600];
export const TRACK_COLORS = { Jogo: '#2dd4bf', Chat: '#38bdf8', Mídia: '#fb923c', Microfone: '#a78bfa' };
export const TRACK_FALLBACK_COLORS = ['#2dd4bf', '#38bdf8', '#fb923c', '#a78bfa'];
const SEPARATOR = ' — ';

// "1:05" for 65.7 s; minutes are not wrapped into hours.
export function format_clock(t) {
  const s = Math.max(0, t);
  return `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, '0')}`;
}

export function file_name_of(path) {
  return path.slice(Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')) + 1);
}

export function parse_track_title(title, lane) {
  const parts = title.split(SEPARATOR);
  const kind = parts[0];
  const apps = parts.length > 1 ? parts[1] : '';
  const key = kind.startsWith('Jogo') ? 'Jogo' : kind;
  const color = Object.hasOwn(TRACK_COLORS, key) ? TRACK_COLORS[key] : TRACK_FALLBACK_COLORS[lane % 4];
  return { kind, apps, color };
}

// The lanes: every stem without the mix when there are several tracks; the one track otherwise.
export function shown_tracks(titles) {
  if (titles.length > 1) return titles.slice(1).map((title, i) => ({ title, index: i + 1 }));
  if (titles.length === 1) return [{ title: titles[0].startsWith('Faixa') ? 'Áudio' : titles[0], full: titles[0], index: 0 }];
  return [];
}

export function ruler_step(duration) {
  return RULER_STEPS.find((s) => s >= duration / 9) ?? 900;
}

export function ruler_marks(duration) {
  const step = ruler_step(duration);
  const marks = [];
  for (let k = 0; k <= Math.floor(duration / step); k++) marks.push(k * step);
  return marks;
}

export function percent_of(t, duration) {
  return duration > 0 ? (t / duration) * 100 : 0;
}

export function cut_chosen([start, end], duration) {
  return duration > 0 && (start > 0.05 || end < duration - 0.05);
}

// A clip whose probe found no duration cannot be played, cut or shared.
export function readable(info) {
  return !!info && Number.isFinite(info.duration) && info.duration > 0;
}

// The trim button: off while saving, for an unreadable clip (no duration), and while neither a cut
// nor a volume change was made.
export function trim_enabled(selection, duration, volumes, saving) {
  return !saving && duration > 0 && (cut_chosen(selection, duration) || volumes.some((v) => v !== 1));
}

export function frame_step(fps) {
  return fps ? 1 / fps : 1 / 60;
}

// Pointer x over the lanes as a time in the clip.
export function time_at(x, left, width, duration) {
  const f = width > 0 ? (x - left) / width : 0;
  return Math.min(1, Math.max(0, f)) * duration;
}

// A handle moved to time t: the selection never gets shorter than half a second.
export function drag_handle(handle, [start, end], t) {
  return handle === 'l' ? [Math.min(t, end - MIN_SELECTION), end] : [start, Math.max(t, start + MIN_SELECTION)];
}

// Play starts over from the selection start when the position is at its end or before its start.
export function play_from(position, [start, end]) {
  return position >= end - 0.05 || position < start ? start : position;
}

export function track_opacity(volume) {
  return 0.25 + 0.6 * Math.min(1, volume);
}

// The gain each preview player gets: none while muted; a player without a gain node cannot boost.
export function preview_gain(gains, k, muted) {
  return muted ? 0 : (gains[k] ?? 1);
}
