import { useEffect, useRef, useState } from 'react';
import { asset_url, invoke_command, listen_event } from '../bridge.js';
import { COMMAND_REFUSED, UnreachableError, refusal_text, toast_refusal } from '../errors.js';
import { first_click } from '../form.js';
import { use_backdrop_press, use_modal_focus } from '../dialog.jsx';
import { show_toast } from '../toast.js';
import { file_name_of } from './editor_model.js';
import { SHARE_SIZES, initial_size, share_error, share_size_fits, too_long_text } from './share_model.js';
import './share.css';

let nextChannel = 1;
// Each export is named, so that its progress is told apart from another dialog's and it can be stopped.
const PAGE_MARK = Math.random().toString(36).slice(2, 10);
let nextRun = 1;
const new_run = () => `${PAGE_MARK}-${nextRun++}`;
// The dialog changes size and content when its step or size changes: for this long after, clicks are
// not taken, so that the second click of a double click never lands on what appeared under it.
const SETTLE_MS = 500;

// Drags the files out of the window through the shell; the channel's messages are not used.
export function start_file_drag(item, icon) {
  return invoke_command('plugin:drag|start_drag', { item, image: icon, options: {}, onEvent: `__CHANNEL__:${nextChannel++}` });
}

export function DiscordIcon({ size = 28 }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true">
      <path d="M19.6 5.3A17.6 17.6 0 0 0 15.3 4l-.5 1.1a16.3 16.3 0 0 0-5.6 0L8.7 4a17.5 17.5 0 0 0-4.3 1.3C1.7 9.4 1 13.4 1.3 17.3a17.7 17.7 0 0 0 5.3 2.7l1.1-1.8a11.4 11.4 0 0 1-1.8-.9l.4-.3a12.6 12.6 0 0 0 11.4 0l.4.3c-.6.4-1.2.7-1.8.9l1.1 1.8a17.6 17.6 0 0 0 5.3-2.7c.5-4.5-.8-8.5-3.1-12zM8.5 14.9c-1 0-1.9-1-1.9-2.1s.8-2.1 1.9-2.1 1.9 1 1.9 2.1-.8 2.1-1.9 2.1zm7 0c-1 0-1.9-1-1.9-2.1s.8-2.1 1.9-2.1 1.9 1 1.9 2.1-.8 2.1-1.9 2.1z" />
    </svg>
  );
}

export function ShareDialog({ clip, thumb, start, end, volumes, tracks, onClose }) {
  const seconds = end - start;
  const [step, setStep] = useState('pick');
  const [size, setSize] = useState(() => initial_size(seconds, tracks > 0));
  const [status, setStatus] = useState({ kind: 'idle' });

  // One export per entry into "discord" and per size change. A run that is superseded (back, another
  // size, the dialog closed) is stopped on the native side, and its late events and answer are ignored.
  useEffect(() => {
    if (step !== 'discord') return undefined;
    if (!share_size_fits(size, seconds, tracks > 0)) {
      setStatus({ kind: 'error', msg: too_long_text(size), trim: true });
      return undefined;
    }
    const run = new_run();
    let current = true;
    let answered = false;
    const finish = (next) => {
      answered = true;
      if (current) setStatus(next);
    };
    setStatus({ kind: 'working', pct: 0 });
    const progress = listen_event('share-progress', (e) => {
      if (current && !answered && e.payload?.run === run) setStatus({ kind: 'working', pct: e.payload.pct });
    });
    // The window closed or reloaded takes the dialog with it: the export is stopped then too.
    const stop = (keepalive) => {
      if (!answered) invoke_command('clip_share_stop', { run }, { keepalive }).catch(() => {});
    };
    invoke_command('clip_share', { path: clip.path, start, end, volumes, tracks, targetMb: size, run }).then(
      (path) => finish({ kind: 'ready', path }),
      (error) => {
        // A call broken off has no answer: the export may run on. A reload breaks it off before the
        // page goes, so the stop is sent now, while the document can still send it.
        if (error instanceof UnreachableError) stop(true);
        finish(share_error(refusal_text(error, COMMAND_REFUSED, 'clip_share')));
      },
    );
    const onPageHide = () => stop(true);
    window.addEventListener('pagehide', onPageHide);
    return () => {
      current = false;
      window.removeEventListener('pagehide', onPageHide);
      progress.then((off) => off(), () => {});
      stop(false);
    };
    // The selection is fixed while the dialog is open.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [step, size]);

  // The keyboard stays in the dialog; Escape closes it (stopping an export under way). Each step
  // hands the focus to its own first choice.
  const box = useRef(null);
  const proceed = useRef(null);
  const chosen = useRef(null);
  use_modal_focus(box, onClose, proceed);
  const stepShown = useRef(step);
  useEffect(() => {
    if (stepShown.current === step) return;
    stepShown.current = step;
    (step === 'pick' ? proceed : chosen).current?.focus({ preventScroll: true });
  }, [step]);

  const settleUntil = useRef(0);
  const settle = () => {
    settleUntil.current = performance.now() + SETTLE_MS;
  };
  const unsettled = (e) => {
    if (performance.now() >= settleUntil.current) return;
    e.stopPropagation();
    e.preventDefault();
  };

  const back = () => {
    settle();
    setStep('pick');
    setStatus({ kind: 'idle' });
  };
  const next = () => {
    settle();
    setStep('discord');
  };
  const choose = (mb) => {
    settle();
    setSize(mb);
  };
  // The backdrop closes the dialog, except while its export runs.
  const backdrop = use_backdrop_press(() => status.kind !== 'working' && onClose());

  const copy = (path) =>
    invoke_command('copy_file_to_clipboard', { path }).then(
      () => show_toast('Arquivo copiado. Cole no Discord com Ctrl+V.'),
      (e) => toast_refusal(e, COMMAND_REFUSED, 'copy_file_to_clipboard'),
    );
  const showInFolder = (path) => invoke_command('open_clip', { path, reveal: true }).catch((e) => toast_refusal(e, COMMAND_REFUSED, 'open_clip'));
  const dragOut = (e, path) => {
    e.preventDefault();
    start_file_drag([path], thumb ?? path).catch((error) => toast_refusal(error, COMMAND_REFUSED, 'start_drag'));
  };

  return (
    <div className="modal-back" onPointerDownCapture={unsettled} onClickCapture={unsettled} onPointerDown={backdrop}>
      <div ref={box} className="modal share" role="dialog" aria-modal="true" aria-label="Compartilhar clipe" tabIndex={-1}>
        <div className="modal-head">
          {step === 'discord' && (
            <button type="button" className="icon-btn" title="Voltar" onClick={back}>
              ‹
            </button>
          )}
          <h3>{step === 'pick' ? 'Compartilhar no…' : 'Compartilhar no Discord'}</h3>
          <button type="button" className="icon-btn" title="Fechar (Esc)" onClick={onClose}>
            ✕
          </button>
        </div>
        {step === 'pick' ? (
          <>
            <div className="share-preview">{thumb && <img src={asset_url(thumb)} alt="" />}</div>
            <p className="share-lead">Escolha onde deseja compartilhar e clique em “Continuar”.</p>
            <div className="share-targets">
              <button type="button" className="share-target active" title="Discord">
                <DiscordIcon />
              </button>
            </div>
            <div className="share-card">
              <b>Enviar no Discord</b>
              <span>Mostre aos seus amigos do Discord o que você fez.</span>
            </div>
            <button ref={proceed} type="button" className="primary wide-btn" onClick={next}>
              Continuar
            </button>
          </>
        ) : (
          <>
            <p className="share-lead">Escolha um tamanho de arquivo</p>
            <div className="seg">
              {SHARE_SIZES.map(([mb, label]) => (
                <button
                  type="button"
                  key={mb}
                  ref={mb === size ? chosen : undefined}
                  className={mb === size ? 'active' : undefined}
                  aria-pressed={mb === size}
                  onClick={() => mb !== size && choose(mb)}
                >
                  {label}
                </button>
              ))}
            </div>
            <p className="share-note">Sem Nitro, o Discord aceita até 10 MB por arquivo.</p>
            {status.kind === 'working' && (
              <div className="share-box">
                <div className="t">Preparando o arquivo… {Math.round(status.pct)}%</div>
                <div className="progress">
                  <div style={{ width: `${status.pct}%` }} />
                </div>
              </div>
            )}
            {status.kind === 'ready' && (
              <>
                <div
                  className="drag-zone"
                  draggable
                  title="Arraste para o chat do Discord"
                  onDragStart={(e) => dragOut(e, status.path)}
                >
                  <div className="drag-thumb">
                    {thumb ? <img src={asset_url(thumb)} alt="" draggable={false} /> : <DiscordIcon size={34} />}
                    <span className="drag-badge">
                      <DiscordIcon size={16} /> {file_name_of(status.path)}
                    </span>
                  </div>
                  <div className="t">Arraste o vídeo para o Discord</div>
                  <span>Segure e arraste este cartão para qualquer chat do Discord para enviar o clipe.</span>
                </div>
                <div className="share-row">
                  <button type="button" onClick={() => copy(status.path)}>
                    Copiar arquivo
                  </button>
                  <button type="button" onClick={first_click(() => showInFolder(status.path))}>
                    Mostrar na pasta
                  </button>
                </div>
              </>
            )}
            {status.kind === 'error' && (
              <div className="share-box err">
                <span className="warn-icon">⚠</span>
                <div className="t">{status.msg}</div>
                {status.trim && (
                  <a
                    className="share-trim"
                    href="#clips"
                    onClick={(e) => {
                      e.preventDefault();
                      onClose();
                    }}
                  >
                    Corte o clipe no editor
                  </a>
                )}
              </div>
            )}
          </>
        )}
      </div>
    </div>
  );
}
