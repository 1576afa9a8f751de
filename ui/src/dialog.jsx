import { useEffect, useRef } from 'react';
import './pages/share.css';

const FOCUSABLE = 'button:not(:disabled), [href], input:not(:disabled), select:not(:disabled), [tabindex]:not([tabindex="-1"])';

// A modal box's keyboard: the focus moves into the box when it opens (to `first`, else its first
// control), Tab and Shift+Tab go round inside it, Escape calls `onEscape`, and the focus goes back to
// what had it before once the box is gone.
export function use_modal_focus(box, onEscape, first = null) {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useEffect(() => {
    const before = document.activeElement;
    const el = box.current;
    if (el) (first?.current ?? el.querySelector(FOCUSABLE) ?? el).focus({ preventScroll: true });
    const onKey = (e) => {
      const b = box.current;
      if (!b) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        escape.current();
        return;
      }
      if (e.key !== 'Tab') return;
      const items = [...b.querySelectorAll(FOCUSABLE)].filter((x) => x.offsetParent !== null || x === document.activeElement);
      if (items.length === 0) {
        e.preventDefault();
        b.focus({ preventScroll: true });
        return;
      }
      const at = items.indexOf(document.activeElement);
      const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at === -1 || at === items.length - 1 ? 0 : at + 1;
      e.preventDefault();
      items[next].focus({ preventScroll: true });
    };
    // Taken before anything under the box (the editor's keys, the page's) sees the key.
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      if (before instanceof HTMLElement && before.isConnected) before.focus({ preventScroll: true });
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

// The handler of a press on a modal box's backdrop (not inside the box), which calls `onPress` only once
// the box has stood for a moment: the second click of the double click that opened it lands there.
// The press is judged by its own time, not by when a busy page gets round to handling it.
const BACKDROP_SETTLE_MS = 500;
export function use_backdrop_press(onPress) {
  const opened = useRef(performance.now());
  return (e) => {
    if (e.target === e.currentTarget && e.timeStamp - opened.current >= BACKDROP_SETTLE_MS) onPress();
  };
}

// A question that must be answered before something that cannot be undone: the safe answer has the
// focus, Escape and a press on the backdrop give it.
export function ConfirmDialog({ title, children, confirm, cancel = 'Cancelar', onConfirm, onCancel }) {
  const box = useRef(null);
  const safe = useRef(null);
  use_modal_focus(box, onCancel, safe);
  const backdrop = use_backdrop_press(onCancel);
  return (
    <div className="modal-back" onPointerDown={backdrop}>
      <div ref={box} className="modal confirm" role="alertdialog" aria-modal="true" aria-label={title} tabIndex={-1}>
        <div className="modal-head">
          <h3>{title}</h3>
        </div>
        <div className="confirm-text">{children}</div>
        <div className="confirm-row">
          <button ref={safe} type="button" onClick={onCancel}>
            {cancel}
          </button>
          <button type="button" className="danger" onClick={onConfirm}>
            {confirm}
          </button>
        </div>
      </div>
    </div>
  );
}
