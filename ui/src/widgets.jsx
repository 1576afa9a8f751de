import { useEffect, useRef, useState } from 'react';
import { api } from './api.js';
import { invoke_command, open_file_dialog } from './bridge.js';
import { COMMAND_REFUSED, refusal_text, toast_refusal } from './errors.js';
import { MODIFIER_KEYS, binding_of, clean_folder_text, first_click } from './form.js';

export function SettingRow({ title, hint, children }) {
  return (
    <div className="row">
      <div className="desc">
        <div className="title">{title}</div>
        {hint ? <small>{hint}</small> : null}
      </div>
      {children}
    </div>
  );
}

export function ToggleSwitch({ checked, onChange }) {
  return (
    <label className="switch">
      <input type="checkbox" checked={!!checked} onChange={(e) => onChange(e.target.checked)} />
      <span />
    </label>
  );
}

export function OptionSelect({ value, options, onChange }) {
  return (
    <select
      value={String(value)}
      onChange={(e) => onChange(typeof value === 'number' ? Number(e.target.value) : e.target.value)}
    >
      {options.map(([v, label]) => (
        <option key={String(v)} value={String(v)}>
          {label}
        </option>
      ))}
    </select>
  );
}

// Listens after a click, or Enter or Space while it has the focus; the focus stays on it after a key
// is taken, so that the keyboard goes on from here.
export function HotkeyInput({ value, onChange }) {
  const [listening, setListening] = useState(false);
  const change = useRef(onChange);
  change.current = onChange;

  useEffect(() => {
    if (!listening) return undefined;
    const onKey = (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (MODIFIER_KEYS.has(e.key)) return;
      setListening(false);
      if (e.key === 'Escape') return;
      if (e.key === 'Backspace' || e.key === 'Delete') change.current('');
      else change.current(binding_of(e));
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [listening]);

  return (
    <input
      readOnly
      className={listening ? 'hotkey-input listening' : 'hotkey-input'}
      value={listening ? 'Pressione…' : value}
      onClick={() => setListening(true)}
      onKeyDown={(e) => {
        if (e.key !== 'Enter' && e.key !== ' ') return;
        e.preventDefault();
        setListening(true);
      }}
      onBlur={() => setListening(false)}
    />
  );
}

export function FolderField({ value, title, onChange }) {
  const [draft, setDraft] = useState(value);
  const [status, setStatus] = useState(null);

  const check = async (path) => {
    try {
      const free = await invoke_command('check_folder', { path });
      setStatus({ ok: true, text: `${Math.round(free)} GB livres neste disco` });
      return true;
    } catch (error) {
      setStatus({ ok: false, text: refusal_text(error, COMMAND_REFUSED, 'check_folder') });
      return false;
    }
  };

  // A folder stored meanwhile (another page, the program) does not replace what is being typed.
  const typing = useRef(false);
  useEffect(() => {
    if (!typing.current) setDraft(value);
    check(value);
  }, [value]);

  const commit = async (text) => {
    const cleaned = clean_folder_text(text);
    if (cleaned === '' || cleaned === value) {
      setDraft(value);
      return;
    }
    if (await check(cleaned)) onChange(cleaned);
    else setDraft(value);
  };

  const browse = async () => {
    const chosen = await open_file_dialog({ directory: true, multiple: false, defaultPath: value, title });
    if (typeof chosen === 'string') commit(chosen);
  };

  const open = () => api.openFolder(value).catch((e) => toast_refusal(e, COMMAND_REFUSED, 'open_folder'));

  return (
    <div className="folder">
      <div className="folder-row">
        <input
          className="wide"
          spellCheck={false}
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
          onFocus={() => {
            typing.current = true;
          }}
          onBlur={(e) => {
            typing.current = false;
            commit(e.target.value);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') e.currentTarget.blur();
          }}
        />
        <button type="button" onClick={first_click(browse)}>
          Procurar…
        </button>
        <button type="button" onClick={first_click(open)}>
          Abrir
        </button>
      </div>
      {status ? <small className={status.ok ? 'folder-ok' : 'folder-err'}>{status.text}</small> : null}
    </div>
  );
}
