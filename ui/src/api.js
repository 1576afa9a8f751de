import { invoke_command } from './bridge.js';

// What a save carries: the settings the pages edit. The favourites (toggle_favorite's) and the Mixer
// (mixer_update's) are kept by the program whatever a save holds, and the favourites alone can run
// to megabytes.
export function edited_settings(s) {
  const { mixer: _mixer, ...rest } = s;
  const { favorites: _favorites, ...storage } = s.storage;
  return { ...rest, storage };
}

export const api = {
  getSettings: () => invoke_command('get_settings'),
  getRuntime: () => invoke_command('get_runtime'),
  // `confirmed`: how many clips the person agreed the cleanup may delete at once with this save.
  saveSettings: (s, options, confirmed = null) =>
    invoke_command(
      'save_settings',
      confirmed === null ? { new: edited_settings(s) } : { new: edited_settings(s), cleanup_confirmed: confirmed },
      options,
    ),
  getStats: () => invoke_command('get_stats'),
  addGame: (path, name) => invoke_command('add_game', { path, name }),
  openFolder: (path) => invoke_command('open_folder', { path }),
};
