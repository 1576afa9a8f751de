// What must happen before the page goes away or out of sight (the window hidden, closed or reloaded):
// first every field hands over what is typed in it, then the pending save goes out at once.
const commits = new Set();
const flushes = new Set();

export function on_leave_commit(fn) {
  commits.add(fn);
  return () => commits.delete(fn);
}

export function on_leave_flush(fn) {
  flushes.add(fn);
  return () => flushes.delete(fn);
}

function leave() {
  for (const fn of commits) fn();
  for (const fn of flushes) fn();
}

if (typeof window !== 'undefined') {
  window.addEventListener('pagehide', leave);
  // The Windows window closed to the tray takes its web view with it: the program says so first.
  window.addEventListener('mirevolt-leave', leave);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) leave();
  });
}
