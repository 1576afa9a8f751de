// What the games page derives from the settings and the runtime, apart from its drawing.

// Edits name a game by its executable, not by its place, so that an edit made again on a list read
// afresh (a game added or removed meanwhile) still takes the game the user meant.

// The list with that game's capture switch set; every other entry and field unchanged.
export function with_capture(games, exe, enabled) {
  return games.map((g) => (g.exe === exe ? { ...g, capture_enabled: enabled } : g));
}

export function without_game(games, exe) {
  return games.filter((g) => g.exe !== exe);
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
