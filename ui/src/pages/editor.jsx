import { useEffect, useRef, useState } from 'react';
import { asset_url, invoke_command, is_reachable, on_connection } from '../bridge.js';
import { format_bytes } from '../format.js';
import { Icon } from '../icons.jsx';
import { COMMAND_REFUSED, NOT_ANSWERING, UnreachableError, refusal_text, toast_refusal } from '../errors.js';
import { show_toast } from '../toast.js';
import {
  cut_chosen,
  drag_handle,
  file_name_of,
  format_clock,
  frame_step,
  parse_track_title,
  percent_of,
  play_from,
  readable,
  ruler_marks,
  shown_tracks,
  time_at,
  track_opacity,
  trim_enabled,
} from './editor_model.js';
import { ShareDialog } from './share.jsx';
import { use_track_preview } from './track_preview.js';
import './editor.css';

const CREATED_FORMAT = new Intl.DateTimeFormat('pt-BR', { dateStyle: 'medium', timeStyle: 'short' });
const NO_FILES = [];
const UNREADABLE = 'Não foi possível ler este clipe.';
const PRESSABLE = 'button, a[href], select, textarea, [role="button"], [role="slider"]';

export function ClipEditor({ clip, thumb, onClose, onPrev, onNext }) {
  const [info, setInfo] = useState(null);
  // The probe failed or found no duration: nothing to play, cut or share.
  const [unreadable, setUnreadable] = useState(false);
  const [time, setTime] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [muted, setMuted] = useState(false);
  const [selection, setSelection] = useState([0, 0]);
  const [volumes, setVolumes] = useState([]);
  const [panelOpen, setPanelOpen] = useState(() => window.innerWidth > 1150);
  const [saving, setSaving] = useState(false);
  const [shareOpen, setShareOpen] = useState(false);
  const [trackFiles, setTrackFiles] = useState(NO_FILES);
  const [video, setVideo] = useState(null);
  const lanes = useRef(null);
  const path = clip.path;

  // What could not be asked while the program was away is asked again when it is back.
  const [answering, setAnswering] = useState(is_reachable);
  const [infoRound, setInfoRound] = useState(0);
  const [tracksRound, setTracksRound] = useState(0);
  const [tracksFailed, setTracksFailed] = useState(null);
  const failed = useRef({ info: false, tracks: false });
  useEffect(
    () =>
      on_connection((state) => {
        setAnswering(state === 'back');
        if (state !== 'back') return;
        if (failed.current.info) setInfoRound((n) => n + 1);
        else if (failed.current.tracks) setTracksRound((n) => n + 1);
      }),
    [],
  );

  // Loading a clip; a reply for a clip the editor has already left is dropped.
  useEffect(() => {
    let current = true;
    failed.current.info = false;
    setInfo(null);
    setUnreadable(false);
    setTime(0);
    setPlaying(false);
    invoke_command('clip_info', { path }).then(
      (reply) => {
        if (!current) return;
        const ok = readable(reply);
        setInfo(reply);
        setUnreadable(!ok);
        setSelection([0, ok ? reply.duration : 0]);
        setVolumes(reply.audio_tracks.map(() => 1));
      },
      (error) => {
        if (!current) return;
        failed.current.info = error instanceof UnreachableError;
        setUnreadable(true);
        toast_refusal(error, UNREADABLE, 'clip_info');
      },
    );
    return () => {
      current = false;
    };
  }, [path, infoRound]);

  // The previews of the clip's audio tracks, once its information is in.
  useEffect(() => {
    setTrackFiles(NO_FILES);
    setTracksFailed(null);
    failed.current.tracks = false;
    if (!info || !readable(info) || info.audio_tracks.length === 0) return undefined;
    let current = true;
    invoke_command('clip_tracks', { path, count: info.audio_tracks.length }).then(
      (files) => current && setTrackFiles(files),
      (error) => {
        if (!current) return;
        failed.current.tracks = true;
        if (error instanceof UnreachableError) return;
        setTracksFailed(refusal_text(error, COMMAND_REFUSED, 'clip_tracks'));
        toast_refusal(error, COMMAND_REFUSED, 'clip_tracks');
      },
    );
    return () => {
      current = false;
    };
  }, [path, info, tracksRound]);

  const playable = !unreadable && readable(info);
  const titles = playable ? info.audio_tracks : [];
  const tracks = shown_tracks(titles);
  const duration = playable ? info.duration : 0;
  const [start, end] = selection;
  const previewFiles = info && trackFiles.length > 0 ? tracks.map((t) => trackFiles[t.index]).filter(Boolean) : NO_FILES;
  const gains = tracks.map((t) => volumes[t.index] ?? 1);
  const ready = use_track_preview(video, previewFiles, gains, muted);

  useEffect(() => {
    if (video) video.muted = muted || ready;
  }, [video, muted, ready]);

  const seek_to = (t) => {
    if (!video) return;
    video.currentTime = Math.min(Math.max(t, 0), duration);
    setTime(video.currentTime);
  };

  const toggle_play = () => {
    if (!video) return;
    if (video.paused) {
      video.currentTime = play_from(video.currentTime, selection);
      video.play().catch(() => {});
    } else {
      video.pause();
    }
  };

  // The latest values for the window's key and pointer handlers.
  const live = useRef({});
  live.current = { seek_to, toggle_play, time, onClose, shareOpen, selection, duration };

  useEffect(() => {
    const onKey = (e) => {
      const s = live.current;
      if (s.shareOpen || e.target instanceof HTMLInputElement) return;
      // Space on a control presses that control, as everywhere else.
      if (e.code === 'Space' && e.target instanceof Element && e.target.closest(PRESSABLE)) return;
      const jump = e.shiftKey ? 5 : 1;
      if (e.code === 'Space') {
        e.preventDefault();
        s.toggle_play();
      } else if (e.key === 'ArrowLeft') s.seek_to(s.time - jump);
      else if (e.key === 'ArrowRight') s.seek_to(s.time + jump);
      else if (e.key === 'Escape') s.onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const pointerTime = (e) => {
    const box = lanes.current.getBoundingClientRect();
    return time_at(e.clientX, box.left, box.width, live.current.duration);
  };

  const startDrag = (handle) => (e) => {
    e.stopPropagation();
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const move = (m) => {
      const t = pointerTime(m);
      setSelection((sel) => drag_handle(handle, sel, t));
      live.current.seek_to(t);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  // A handle with the focus moves by a second per arrow key (five with Shift), as the playhead does.
  const handleKey = (handle) => (e) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    e.stopPropagation();
    const [s0, e0] = live.current.selection;
    const step = (e.key === 'ArrowLeft' ? -1 : 1) * (e.shiftKey ? 5 : 1);
    const t = Math.min(Math.max((handle === 'l' ? s0 : e0) + step, 0), live.current.duration);
    setSelection((sel) => drag_handle(handle, sel, t));
    live.current.seek_to(t);
  };

  const onTimeUpdate = () => {
    setTime(video.currentTime);
    if (!video.paused && video.currentTime >= end) {
      video.pause();
      video.currentTime = end;
    }
  };

  const save_trim = () => {
    setSaving(true);
    invoke_command('clip_trim', { path, start, end, volumes, tracks: titles.length, titles })
      .then(
        (made) => show_toast(`Corte salvo: ${file_name_of(made)}`),
        (error) => toast_refusal(error, COMMAND_REFUSED, 'clip_trim'),
      )
      .finally(() => setSaving(false));
  };

  const openShare = () => {
    video?.pause();
    setShareOpen(true);
  };

  const reveal = () => invoke_command('open_clip', { path, reveal: true }).catch(() => {});
  const fps = info ? Math.round(info.fps) : 0;

  return (
    <div className="editor">
      {answering ? null : (
        <div className="notice err not-answering ed-banner" role="status">
          {NOT_ANSWERING}
        </div>
      )}
      <div className="ed-top">
        <button type="button" className="icon-btn" title="Clipe anterior" disabled={!onPrev} onClick={onPrev}>
          ‹
        </button>
        <button type="button" className="icon-btn" title="Próximo clipe" disabled={!onNext} onClick={onNext}>
          ›
        </button>
        <div className="ed-facts">
          {info && (
            <>
              <span>
                <b>Criado:</b> {CREATED_FORMAT.format(new Date(info.created * 1000))}
              </span>
              <span>
                <b>Qualidade:</b> {playable ? `${info.height}p, ${fps} FPS` : '—'}
              </span>
              <span>
                <b>Tamanho:</b> {format_bytes(info.bytes)}
              </span>
              <span className="ed-path" title={path}>
                <b>Local:</b>{' '}
                <a href="#clips" onClick={(e) => (e.preventDefault(), e.detail < 2 && reveal())}>
                  {path}
                </a>
              </span>
            </>
          )}
        </div>
        <button type="button" className="icon-btn" title="Fechar (Esc)" onClick={onClose}>
          ✕
        </button>
      </div>

      <div className="ed-main">
        <div className="ed-stage">
          {unreadable ? (
            <div className="ed-unreadable" role="alert">
              {UNREADABLE}
            </div>
          ) : (
            <video
              ref={setVideo}
              src={asset_url(path)}
              poster={thumb ? asset_url(thumb) : undefined}
              preload="auto"
              onClick={toggle_play}
              onPlay={() => setPlaying(true)}
              onPause={() => setPlaying(false)}
              onTimeUpdate={onTimeUpdate}
            />
          )}
        </div>
        {panelOpen && info && (
          <aside className="ed-panel">
            <h4>Detalhes do clipe</h4>
            <dl>
              <dt>Título</dt>
              <dd>{clip.name}</dd>
              <dt>Jogo</dt>
              <dd>{clip.game}</dd>
              {playable && (
                <>
                  <dt>Resolução</dt>
                  <dd>
                    {info.width}×{info.height} · {fps} FPS
                  </dd>
                  <dt>Faixas de áudio</dt>
                  <dd>
                    {titles.length === 0 ? (
                      'Sem áudio'
                    ) : (
                      <ul className="ed-tracklist">
                        {titles.map((t, i) => (
                          <li key={i}>{t}</li>
                        ))}
                      </ul>
                    )}
                  </dd>
                  <dt>Seleção</dt>
                  <dd>
                    {format_clock(start)} – {format_clock(end)} ({(end - start).toFixed(1)} s)
                  </dd>
                </>
              )}
            </dl>
            {titles.length === 1 && (
              <p className="ed-hint">
                Este clipe foi gravado com uma faixa só. Os próximos saem com uma faixa por fonte (jogo, chat, mídia e
                microfone), cada uma com o nome dos apps que tocaram nela.
              </p>
            )}
          </aside>
        )}
        {panelOpen && info && (
          <button type="button" className="ed-collapse" title="Recolher" onClick={() => setPanelOpen(false)}>
            »
          </button>
        )}
        {!panelOpen && (
          <button type="button" className="ed-expand" title="Detalhes" onClick={() => setPanelOpen(true)}>
            «
          </button>
        )}
      </div>

      <div className="ed-controls">
        <div className="ed-buttons">
          <button type="button" className="icon-btn" title={muted ? 'Ativar som' : 'Silenciar'} disabled={unreadable} onClick={() => setMuted(!muted)}>
            <Icon name="audio" size={16} />
          </button>
          <button type="button" className="icon-btn" title="Ir para o início do corte" disabled={unreadable} onClick={() => seek_to(start)}>
            ⏮
          </button>
          <button type="button" className="icon-btn" title="Quadro anterior" disabled={unreadable} onClick={() => seek_to(time - frame_step(info?.fps))}>
            ◂
          </button>
          <button type="button" className="icon-btn play" title="Reproduzir/pausar (Espaço)" disabled={unreadable} onClick={toggle_play}>
            {playing ? '❚❚' : '▶'}
          </button>
          <button type="button" className="icon-btn" title="Próximo quadro" disabled={unreadable} onClick={() => seek_to(time + frame_step(info?.fps))}>
            ▸
          </button>
          <button type="button" className="icon-btn" title="Ir para o fim do corte" disabled={unreadable} onClick={() => seek_to(end)}>
            ⏭
          </button>
          <button type="button" className="icon-btn" title="Tela cheia" disabled={unreadable} onClick={() => video?.requestFullscreen?.().catch(() => {})}>
            ⛶
          </button>
        </div>
        <div className="ed-actions">
          <button type="button" className="ed-trim" disabled={!trim_enabled(selection, duration, volumes, saving)} onClick={save_trim}>
            {saving ? 'Salvando…' : '✂ Salvar corte'}
          </button>
          <button type="button" className="primary" disabled={!playable} onClick={openShare}>
            Compartilhar clipe
          </button>
        </div>
      </div>

      <div className="ed-timeline">
        <div className="ed-labels">
          <div className="ed-time">{unreadable ? '—' : `${format_clock(time)} / ${format_clock(duration)}`}</div>
          <div className="ed-label">Clipe</div>
          {tracks.map((t, lane) => {
            const { kind, apps, color } = parse_track_title(t.title, lane);
            const v = volumes[t.index] ?? 1;
            return (
              <div key={t.index} className="ed-label track" style={{ '--c': color }} title={t.full ?? t.title}>
                <div className="ed-tline">
                  <b>{kind}</b>
                  {apps && <small className="ed-tname">{apps}</small>}
                </div>
                <input
                  type="range"
                  min="0"
                  max="2"
                  step="0.05"
                  value={v}
                  title={`${Math.round(v * 100)}%`}
                  onChange={(e) => {
                    const value = Number(e.target.value);
                    setVolumes((vs) => vs.map((x, i) => (i === t.index ? value : x)));
                  }}
                />
              </div>
            );
          })}
        </div>
        <div className="ed-lanes" ref={lanes} onPointerDown={(e) => seek_to(pointerTime(e))}>
          <div className="ed-ruler">
            {(unreadable ? [] : ruler_marks(duration)).map((m) => (
              <span key={m} style={{ left: `${percent_of(m, duration)}%` }}>
                {format_clock(m)}
              </span>
            ))}
          </div>
          <div className="ed-lane clip-lane">
            {!unreadable && (
              <div className="ed-sel" style={{ left: `${percent_of(start, duration)}%`, width: `${percent_of(end - start, duration)}%` }}>
                <div
                  className="ed-handle l"
                  role="slider"
                  tabIndex={0}
                  aria-label="Início do corte"
                  aria-valuemin={0}
                  aria-valuemax={duration}
                  aria-valuenow={start}
                  aria-valuetext={format_clock(start)}
                  onPointerDown={startDrag('l')}
                  onKeyDown={handleKey('l')}
                />
                <div
                  className="ed-handle r"
                  role="slider"
                  tabIndex={0}
                  aria-label="Fim do corte"
                  aria-valuemin={0}
                  aria-valuemax={duration}
                  aria-valuenow={end}
                  aria-valuetext={format_clock(end)}
                  onPointerDown={startDrag('r')}
                  onKeyDown={handleKey('r')}
                />
              </div>
            )}
          </div>
          {tracks.map((t, lane) => {
            const { color } = parse_track_title(t.title, lane);
            return (
              <div className="ed-lane" key={t.index}>
                <div
                  className="ed-track"
                  style={{
                    left: `${percent_of(start, duration)}%`,
                    width: `${percent_of(end - start, duration)}%`,
                    background: color,
                    opacity: track_opacity(volumes[t.index] ?? 1),
                  }}
                />
              </div>
            );
          })}
          {!unreadable && <div className="ed-playhead" style={{ left: `${percent_of(time, duration)}%` }} />}
        </div>
      </div>

      <div className="ed-foot">
        {tracksFailed ?? (titles.length > 0 && !ready ? 'Preparando as faixas de áudio para a prévia…' : '')}
      </div>

      {shareOpen && playable && (
        <ShareDialog
          clip={clip}
          thumb={thumb}
          start={start}
          end={end}
          volumes={volumes}
          tracks={titles.length}
          onClose={() => setShareOpen(false)}
        />
      )}
    </div>
  );
}
