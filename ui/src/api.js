import { invoke_command } from './bridge.js';

export const api = {
  getSettings: () => invoke_command('get_settings'),
  getRuntime: () => invoke_command('get_runtime'),
  saveSettings: (s, options) => invoke_command('save_settings', { new: s }, options),
  getStats: () => invoke_command('get_stats'),
  addGame: (path, name) => invoke_command('add_game', { path, name }),
  openFolder: (path) => invoke_command('open_folder', { path }),
};
