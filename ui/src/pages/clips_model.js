// What the clips page derives from its clip list, apart from its drawing.

export const ALL = 'Todos';
export const FAVORITES = '★ Favoritos';

// "Todos", then "★ Favoritos" when any clip is a favourite, then each game in order of first occurrence.
export function categories_of(clips) {
  const games = [];
  for (const c of clips) if (!games.includes(c.game)) games.push(c.game);
  return [ALL, ...(clips.some((c) => c.favorite) ? [FAVORITES] : []), ...games];
}

export function shown_clips(clips, category) {
  if (category === ALL) return clips;
  if (category === FAVORITES) return clips.filter((c) => c.favorite);
  return clips.filter((c) => c.game === category);
}

// The category to keep after the list changed: the chosen one while it still exists, else "Todos".
export function kept_category(clips, category) {
  return categories_of(clips).includes(category) ? category : ALL;
}

export function total_bytes(clips) {
  return clips.reduce((sum, c) => sum + c.bytes, 0);
}

const DATE_FORMAT = new Intl.DateTimeFormat('pt-BR', { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' });

export function format_clip_date(seconds) {
  return DATE_FORMAT.format(new Date(seconds * 1000));
}

