// What the home page derives from the runtime, apart from its drawing.

// Decoration only: fixed heights of the replay timeline's bars, in percent.
export const TIMELINE_BARS = Array.from({ length: 64 }, (_, i) =>
  Math.floor(30 + 55 * Math.abs(Math.sin(0.9 * i) * Math.cos(0.37 * i)) + 0.5),
);

export function last_clip_name(path) {
  if (path == null) return null;
  const leaf = path.slice(Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')) + 1);
  return leaf.replace(/\.(mp4|mkv)$/i, '');
}

// The "Último clipe" card: whether a clip was saved in this session and, as its notice said, whether part
// of its picture has no sound.
export function last_clip_card(runtime) {
  const name = last_clip_name(runtime.last_clip);
  if (name == null) return { value: '—', hint: 'Nenhum clipe nesta sessão', warn: false };
  if (runtime.last_clip_sound_incomplete) return { value: 'Salvo, som incompleto', hint: name, warn: true };
  return { value: 'Salvo', hint: name, warn: false };
}

export function status_pill(runtime) {
  if (!runtime.current_game) return ['Aguardando um jogo', ''];
  if (!runtime.capture_engine_available) return ['FFmpeg não encontrado ao lado do Mirevolt', 'err'];
  if (runtime.manual_recording) return ['Gravação manual em andamento', 'err'];
  if (runtime.capture_active) return ['Gravando no replay buffer', 'ok'];
  if (runtime.buffer_enabled) return ['Iniciando a captura…', 'warn'];
  return ['Buffer pausado', ''];
}
