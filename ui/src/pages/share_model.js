// The share dialog's size choices and the size model it shares with the native export.

export const SHARE_SIZES = [
  [0, 'Original'],
  [10, '10 MB'],
  [50, '50 MB'],
  [100, '100 MB'],
];

// The target spread over the selection with 5 % in reserve, less the audio, leaves 150 kbit/s of video.
export function share_size_fits(mb, seconds, hasAudio) {
  if (mb === 0) return true;
  const audio = hasAudio ? (mb <= 10 ? 96 : 160) : 0;
  return (mb * 8000 * 0.95) / seconds - audio >= 150;
}

export function initial_size(seconds, hasAudio) {
  return [10, 50, 100].find((mb) => share_size_fits(mb, seconds, hasAudio)) ?? 0;
}

export function too_long_text(mb) {
  return `Este clipe é longo demais para comprimir para ${mb} MB`;
}

// A failed export offers the way back to the editor only when the selection was too long.
export function share_error(text) {
  const msg = String(text);
  return { kind: 'error', msg, trim: msg.includes('longo') };
}
