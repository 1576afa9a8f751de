// The texts the form widgets make of what the user typed.

export const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

// The binding text of a key event: held modifiers in a fixed order, then the physical key.
export function binding_of(e) {
  const parts = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  parts.push(e.code.replace(/^(Key|Digit)/, ''));
  return parts.join('+');
}

// A click handler that acts on a click or a key's activation, but not on the later clicks of a double
// click: a button that opens a folder, a file or a dialog opens one.
export function first_click(act) {
  return (e) => {
    if (e.detail > 1) return;
    act(e);
  };
}

// Removes surrounding blanks, then one quote at each end (a path pasted with quotes).
export function clean_folder_text(text) {
  let t = text.trim();
  if (t.startsWith('"')) t = t.slice(1);
  if (t.endsWith('"')) t = t.slice(0, -1);
  return t;
}
