// The Mixer page's own computations: fader steps, chip names and the texts of volumes and the chat mix.
export const MIXER_CHANNELS = [
  ['master', 'Geral', '#7c8cff', 'Monitoramento'],
  ['game', 'Jogo', '#2dd4bf', 'Seus jogos'],
  ['chat', 'Chat', '#38bdf8', 'Discord e voz'],
  ['media', 'Mídia', '#f472b6', 'Navegador e música'],
  ['aux', 'Auxiliar', '#a78bfa', 'Outros apps'],
];

export const round2 = (v) => Math.round(v * 100) / 100;
export const clamp01 = (v) => Math.min(1, Math.max(0, v));
// A key or wheel step of the fader: rounded to two decimals, kept within 0..1.
export const step_value = (value, delta) => clamp01(round2(value + delta));
export const app_label = (exe) => exe.replace(/\.exe$/i, '');
export const volume_text = (volume, muted) => (muted ? 'Mudo' : `${Math.round(volume * 100)}%`);
export function chatmix_state(chatmix) {
  if (chatmix === 0) return 'equilibrado';
  return chatmix < 0 ? 'favorecendo o jogo' : 'favorecendo o chat';
}
// What a route change leaves: "master" removes the application's route, any other key sets it.
export function with_route(routes, exe, key) {
  const next = { ...routes };
  if (key === 'master') delete next[exe];
  else next[exe] = key;
  return next;
}

const MENU_GAP = 4;
const MENU_MARGIN = 8;

// Where the "Mover para" menu of a chip stands in the window (rectangles as the browser measures
// them): under the chip with their left edges aligned, moved left to stay inside the window, and
// above the chip only when it does not fit below but does there.
export function menu_place(chip, menu, width, height) {
  const below = chip.bottom + MENU_GAP;
  const above = chip.top - MENU_GAP - menu.height;
  const top = below + menu.height > height - MENU_MARGIN && above >= MENU_MARGIN ? above : below;
  const left = Math.max(MENU_MARGIN, Math.min(chip.left, width - MENU_MARGIN - menu.width));
  return { top, left };
}
