let hideTimer = null;

// One toast element for the whole document, created on first use.
export function show_toast(text) {
  let el = document.querySelector('.toast');
  if (!el) {
    el = document.createElement('div');
    el.className = 'toast';
    document.body.appendChild(el);
  }
  el.textContent = text;
  el.classList.add('show');
  clearTimeout(hideTimer);
  hideTimer = setTimeout(() => el.classList.remove('show'), 2500);
}

// Hides the toast at once: what it said was about the page that is gone.
export function hide_toast() {
  clearTimeout(hideTimer);
  document.querySelector('.toast')?.classList.remove('show');
}
