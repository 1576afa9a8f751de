// What the settings page computes apart from its drawing: the option lists, the size estimates and
// the rules of its number fields.

export const SETTINGS_TABS = [
  ['recording', 'Gravação', 'clips'],
  ['audio', 'Áudio', 'audio'],
  ['storage', 'Armazenamento', 'folder'],
  ['hotkeys', 'Atalhos', 'keyboard'],
  ['general', 'Sistema', 'power'],
];

export const CUSTOM_DURATION = -1;
export const CUSTOM_DURATION_START = 45;
export const DURATION_MIN = 5;
export const DURATION_MAX = 3600;

export const CLIP_DURATION_OPTIONS = [
  [15, '15 segundos'],
  [30, '30 segundos'],
  [60, '1 minuto'],
  [120, '2 minutos'],
  [180, '3 minutos'],
  [300, '5 minutos'],
  [600, '10 minutos'],
  [900, '15 minutos'],
  [1200, '20 minutos'],
  [CUSTOM_DURATION, 'Personalizado'],
];

export const QUALITY_OPTIONS = [
  ['low', 'Baixa'],
  ['medium', 'Média'],
  ['high', 'Alta'],
  ['very_high', 'Muito alta'],
  ['custom', 'Personalizada'],
];
export const RESOLUTION_OPTIONS = [
  ['720p', '720p'],
  ['900p', '900p'],
  ['1080p', '1080p'],
  ['1440p', '1440p'],
  ['2160p', '2160p (4K)'],
  ['native', 'Original'],
];
export const FPS_OPTIONS = [
  [24, '24 FPS'],
  [30, '30 FPS'],
  [60, '60 FPS'],
  [120, '120 FPS'],
];
export const CODEC_OPTIONS = [
  ['h264', 'H.264'],
  ['hevc', 'H.265 / HEVC'],
  ['av1', 'AV1'],
];
export const ENCODER_OPTIONS = [
  ['auto', 'Automático'],
  ['nvenc', 'NVIDIA NVENC'],
  ['amf', 'AMD AMF'],
  ['qsv', 'Intel Quick Sync'],
  ['software', 'Software (CPU)'],
];
export const CAPTURE_MODE_OPTIONS = [
  ['game', 'Apenas o jogo'],
  ['monitor', 'Monitor inteiro'],
];
export const CONTAINER_OPTIONS = [
  ['mp4', 'MP4'],
  ['mkv', 'MKV'],
];

const RESOLUTION_KBPS = { '720p': 9000, '900p': 13000, '1080p': 20000, '1440p': 32000, '2160p': 60000 };
const DEFAULT_KBPS = 20000;
const QUALITY_FACTORS = { low: 0.4, medium: 0.65, high: 1, very_high: 1.5 };
const CODEC_FACTORS = { h264: 1, hevc: 0.7, av1: 0.6 };
export const AUDIO_TRACK_KBPS = 160;
const AUDIO_SOURCES = ['audio_game', 'audio_mic', 'audio_chat', 'audio_other'];
const BUFFER_SLACK_SECONDS = 20;

const own = (table, key) => (Object.hasOwn(table, key) ? table[key] : undefined);

// The bitrate of a full-HD screen scaled by the screen's area in device pixels.
export function native_base_kbps(width, height) {
  return Math.round((DEFAULT_KBPS * width * height) / (1920 * 1080));
}

export function manual_bitrate(r) {
  return !r.bitrate_auto || r.quality === 'custom';
}

export function estimate_video_kbps(r, nativeKbps) {
  if (manual_bitrate(r)) return r.bitrate_kbps;
  const base = r.resolution === 'native' ? nativeKbps : (own(RESOLUTION_KBPS, r.resolution) ?? DEFAULT_KBPS);
  const quality = own(QUALITY_FACTORS, r.quality) ?? 1;
  const codec = own(CODEC_FACTORS, r.codec) ?? 1;
  return Math.round(base * quality * (r.fps / 60) ** 0.8 * codec);
}

// The mix track plus one per source that is on; no track at all without sources.
export function count_audio_tracks(r) {
  const n = AUDIO_SOURCES.filter((key) => r[key]).length;
  return n === 0 ? 0 : n + 1;
}

export function estimate_clip_bytes(videoKbps, tracks, seconds) {
  return (((videoKbps + tracks * AUDIO_TRACK_KBPS) * 1000) / 8) * seconds;
}

// A point every three digits, as Brazilian Portuguese writes whole numbers.
export function group_digits(n) {
  return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

// The four figures of the estimate cards; the last two need the statistics' free space.
export function estimates(r, nativeKbps, diskFreeGb) {
  const video = estimate_video_kbps(r, nativeKbps);
  const tracks = count_audio_tracks(r);
  const clip = estimate_clip_bytes(video, tracks, r.clip_seconds);
  const buffer = (clip * (r.clip_seconds + BUFFER_SLACK_SECONDS)) / r.clip_seconds;
  const free = diskFreeGb == null ? null : diskFreeGb * 1e9;
  return {
    video,
    tracks,
    clip,
    buffer,
    free,
    fit: free == null ? null : Math.floor(free / clip),
    hint: `${(video / 1000).toFixed(1)} Mbps vídeo + ${tracks} faixa(s) de áudio`,
  };
}

// A number as people in Brazil type it: a comma or a point as the decimal mark (2,5 or 2.5), and a
// point before groups of exactly three digits as the thousands mark (1.000 is a thousand, 1.000,5 a
// thousand and a half); a sign and an exponent as well. Null for any other text, an empty one included.
const NUMBER_TEXT = /^[-+]?(\d+[.,]?\d*|[.,]\d+)(e[-+]?\d+)?$/i;
const GROUPED_TEXT = /^([-+]?)([1-9]\d{0,2}(?:\.\d{3})+)(?:,(\d*))?$/;
export function read_number(text) {
  const t = String(text).trim();
  const grouped = GROUPED_TEXT.exec(t);
  if (grouped) return Number(`${grouped[1]}${grouped[2].replaceAll('.', '')}.${grouped[3] || '0'}`);
  return NUMBER_TEXT.test(t) ? Number(t.replace(',', '.')) : null;
}

// A number field's text as stored: null for a text that is no number, an empty one included (the
// stored value stays), min for zero, else the nearest whole number bounded to min..max (the settings
// hold whole numbers only).
export function bounded_number(text, min, max) {
  const n = read_number(text);
  if (n === null || Number.isNaN(n)) return null;
  if (!n) return min;
  return Math.min(max, Math.max(min, Math.round(n)));
}

// What the automatic cleanup would delete at once under `storage` (the clips as list_clips gives
// them, newest first): the oldest clips until the rest fit the limit, sparing protected favourites
// and the clip saved last. {count, bytes}; nothing when the cleanup is off.
export function cleanup_preview(clips, storage, lastClip) {
  const none = { count: 0, bytes: 0 };
  if (!storage.auto_cleanup || !(storage.max_gb > 0)) return none;
  const limit = storage.max_gb * 1e9;
  const same = (a, b) => typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();
  let total = clips.reduce((sum, c) => sum + c.bytes, 0);
  const out = { ...none };
  for (let i = clips.length - 1; i >= 0 && total > limit; i -= 1) {
    const c = clips[i];
    if ((storage.protect_favorites && c.favorite) || same(c.path, lastClip)) continue;
    out.count += 1;
    out.bytes += c.bytes;
    total = Math.max(0, total - c.bytes);
  }
  return out;
}

export function is_custom_duration(seconds) {
  return !CLIP_DURATION_OPTIONS.some(([v]) => v !== CUSTOM_DURATION && v === seconds);
}

// The clip length a choice of the duration select stores.
export function duration_of_choice(choice) {
  return choice === CUSTOM_DURATION ? CUSTOM_DURATION_START : choice;
}

// The autostart pill for the last answer (null while none) and the setting as it stands.
export function autostart_pill(answer, wanted) {
  if (answer == null) return null;
  if (answer) return ['Registrado no Windows', 'ok'];
  return wanted ? ['Falha ao registrar', 'err'] : ['Desligado', ''];
}
