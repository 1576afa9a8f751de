// The page's way to the native side. In the Windows window the web view carries messages both ways;
// on the Linux host the same calls go over HTTP to 127.0.0.1 and events arrive as server-sent events.
import { UnreachableError } from './errors.js';

const webview = typeof window !== 'undefined' ? window.chrome?.webview : undefined;
const token = new URLSearchParams(window.location.search).get('token') || '';

const pending = new Map(); // call id -> {resolve, reject}
const listeners = new Map(); // subscription id -> {event, handler}
let nextCall = 1;
// This document's own mark: call ids start again at 1 in every page load, so an answer is taken only
// when it carries the mark of the document that asked.
const pageLoad =
  typeof crypto !== 'undefined' && crypto.randomUUID
    ? crypto.randomUUID()
    : `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;

function deliver(message) {
  if (message && typeof message.id === 'number') {
    if (message.load !== pageLoad || !pending.has(message.id)) return;
    const { resolve, reject } = pending.get(message.id);
    pending.delete(message.id);
    if (message.ok) resolve(message.data);
    else reject(message.data);
    return;
  }
  if (message && typeof message.event === 'string') {
    for (const [id, l] of listeners) {
      if (l.event === message.event) l.handler({ event: message.event, id, payload: message.payload });
    }
  }
}

// Whether the program answers: a call that cannot reach it says no, any answer says yes. Listeners hear
// 'lost' when it stops answering and 'back' when it answers again or the event stream returns after a
// drop, since events of the gap never arrive and what the page shows must be read again.
let reachable = true;
let eventsDropped = false;
const connectionListeners = new Set();

function tell(state) {
  for (const l of connectionListeners) l(state);
}

function setReachable(ok) {
  if (ok === reachable) return;
  reachable = ok;
  tell(ok ? 'back' : 'lost');
}

export function on_connection(listener) {
  connectionListeners.add(listener);
  return () => connectionListeners.delete(listener);
}

export function is_reachable() {
  return reachable;
}

const RECONNECT_MS = 2000;
let events = null;
function connectEvents() {
  if (webview) {
    webview.addEventListener('message', (e) => deliver(e.data));
    return;
  }
  if (events) return;
  events = new EventSource(`/events?token=${encodeURIComponent(token)}`);
  events.onmessage = (e) => {
    try {
      deliver(JSON.parse(e.data));
    } catch {
      /* a broken event is dropped */
    }
  };
  events.onopen = () => {
    if (!eventsDropped) return;
    eventsDropped = false;
    if (reachable) tell('back');
    else setReachable(true);
  };
  events.onerror = () => {
    eventsDropped = true;
    // The stream alone may have dropped: a call tells whether the program still answers.
    invoke_command('get_runtime').catch(() => {});
    // A stream the browser gave up on is opened anew; otherwise the browser retries by itself.
    if (events.readyState === EventSource.CLOSED) {
      events = null;
      setTimeout(connectEvents, RECONNECT_MS);
    }
  };
}
connectEvents();

// `keepalive` lets the call outlive the document (a save sent while the page is closed or reloaded).
export async function invoke_command(name, args = {}, { keepalive = false } = {}) {
  if (webview) {
    const id = nextCall++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      webview.postMessage({ id, load: pageLoad, cmd: name, args: JSON.stringify(args) });
    });
  }
  let response;
  let text;
  try {
    response = await fetch(`/invoke/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Mirevolt-Token': token },
      body: JSON.stringify(args),
      keepalive,
    });
    text = await response.text();
  } catch (error) {
    setReachable(false);
    throw new UnreachableError(String(error));
  }
  setReachable(true);
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    value = text;
  }
  if (response.ok) return value;
  throw value;
}

export async function listen_event(event, handler) {
  const id = await invoke_command('plugin:event|listen', { event, target: { kind: 'Any' }, handler: nextCall++ });
  listeners.set(id, { event, handler });
  return () => {
    listeners.delete(id);
    invoke_command('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  };
}

export function asset_url(path) {
  const q = `path=${encodeURIComponent(path)}`;
  return token ? `/file?${q}&token=${encodeURIComponent(token)}` : `/file?${q}`;
}

export function open_file_dialog(options) {
  return invoke_command('plugin:dialog|open', { options });
}

export function start_drag(paths) {
  return invoke_command('plugin:drag|start_drag', { item: paths });
}
