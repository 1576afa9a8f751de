// What the games page derives from the settings and the runtime, apart from its drawing.

// The list with entry i's capture switch set; every other entry and field unchanged.
export function with_capture(games, i, enabled) {
  return games.map((g, j) => (j === i ? { ...g, capture_enabled: enabled } : g));
}

export function without_game(games, i) {
  return games.filter((_, j) => j !== i);
}

export function badge_letter(name) {
  const first = [...name][0];
  return first ? first.toUpperCase() : '';
}

export function is_playing(game, runtime) {
  return runtime?.current_game?.exe === game.exe;
}

// The display name sent with add_game: none for an empty field.
export function name_argument(text) {
  return text === '' ? null : text;
}
