import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { invoke_command, is_reachable, listen_event, on_connection } from '../bridge.js';
import { on_leave_flush } from '../leaving.js';
import { GLYPHS } from '../icons.jsx';
import { SAVE_REFUSED, UnreachableError, toast_refusal } from '../errors.js';
import {
  MIXER_CHANNELS,
  app_label,
  chatmix_state,
  clamp01,
  menu_place,
  round2,
  step_value,
  volume_text,
  with_route,
} from './mixer_model.js';

const MIC_COLOR = '#fb923c';
const EMPTY_SNAPSHOT = { apps: [], peaks: {}, mic: null };
const POLL_MS = 80;
const HIDDEN_POLL_MS = 1000;
const LIVE_MS = 40;
const PERSIST_MS = 400;
const REFOCUS_MS = 2000;
const REREAD_MS = 1000;

const CHANNEL_GLYPHS = {
  master: (
    <>
      <path d="M6 4v16M12 4v16M18 4v16" />
      <circle cx="6" cy="14" r="2" />
      <circle cx="12" cy="8" r="2" />
      <circle cx="18" cy="16" r="2" />
    </>
  ),
  game: GLYPHS.games,
  chat: <path d="M4 5h16a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H9l-5 4v-4H4a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z" />,
  media: (
    <>
      <rect x="2.5" y="4" width="19" height="13" rx="2" />
      <path d="M10 8v5l4.5-2.5zM8 21h8" />
    </>
  ),
  aux: (
    <>
      <circle cx="7" cy="7" r="3.5" />
      <path d="M17 3.5l4 7h-8z" />
      <rect x="13.5" y="14" width="7" height="7" rx="1" />
    </>
  ),
  mic: GLYPHS.mic,
};

export function ChannelIcon({ name, size = 18, color }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke={color ?? 'currentColor'} strokeWidth="2"
      strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {CHANNEL_GLYPHS[name] ?? null}
    </svg>
  );
}

export function SpeakerIcon({ muted }) {
  return (
    <svg width={16} height={16} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2"
      strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {muted ? (
        <>
          <path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z" />
          <path d="M16 9.5l5 5M21 9.5l-5 5" />
        </>
      ) : (
        GLYPHS.audio
      )}
    </svg>
  );
}

function MoveIcon() {
  return (
    <svg width={14} height={14} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.2"
      strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M7 4 3 8l4 4M3 8h14M17 12l4 4-4 4M21 16H7" />
    </svg>
  );
}

export function Fader({ value, color, level, muted, onChange, onCommit }) {
  const track = useRef(null);
  const valueAt = (e) => {
    const r = track.current.getBoundingClientRect();
    return round2(clamp01((r.bottom - e.clientY) / r.height));
  };
  const meter = muted ? 0 : Math.sqrt(Math.min(1, level * value));
  return (
    <div className="fader" style={{ '--c': color }}>
      <div className="meter">
        <div className="meter-fill" style={{ transform: `scaleY(${meter})` }} />
      </div>
      <div
        ref={track}
        className="fader-track"
        role="slider"
        tabIndex={0}
        aria-valuenow={Math.round(value * 100)}
        onPointerDown={(e) => {
          e.currentTarget.setPointerCapture?.(e.pointerId);
          onChange(valueAt(e));
        }}
        onPointerMove={(e) => {
          if (e.buttons & 1) onChange(valueAt(e));
        }}
        onPointerUp={() => onCommit()}
        onKeyDown={(e) => {
          if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
          e.preventDefault();
          onChange(step_value(value, e.key === 'ArrowUp' ? 0.05 : -0.05));
          onCommit();
        }}
        onWheel={(e) => {
          onChange(step_value(value, -Math.sign(e.deltaY) * 0.05));
          onCommit();
        }}
      >
        <div className="fader-fill" style={{ height: `${value * 100}%`, opacity: muted ? 0.3 : 1 }} />
        <div className="fader-thumb" style={{ bottom: `calc(${value * 100}% - 9px)` }} />
      </div>
    </div>
  );
}

// Placed from its chip's rectangle once it is drawn, and again when the window scrolls or resizes.
function AppMenu({ chip, channel, onMove }) {
  const menu = useRef(null);
  const [place, setPlace] = useState(null);
  useLayoutEffect(() => {
    const put = () => {
      if (!chip.current || !menu.current) return;
      setPlace(menu_place(chip.current.getBoundingClientRect(), menu.current.getBoundingClientRect(),
        window.innerWidth, window.innerHeight));
    };
    put();
    window.addEventListener('resize', put);
    window.addEventListener('scroll', put, true);
    return () => {
      window.removeEventListener('resize', put);
      window.removeEventListener('scroll', put, true);
    };
  }, [chip]);
  // The focus goes in once the menu is placed: a hidden one cannot take it.
  const placed = place !== null;
  useEffect(() => {
    if (placed) menu.current?.querySelector('button:enabled')?.focus({ preventScroll: true });
  }, [placed]);
  return (
    <div ref={menu} className="app-menu" style={place ?? { visibility: 'hidden' }} onClick={(e) => e.stopPropagation()}>
      <div className="app-menu-title">Mover para</div>
      {MIXER_CHANNELS.map(([key, label, color]) => (
        <button key={key} type="button" disabled={key === channel} style={{ '--c': color }}
          onClick={() => onMove(key)}>
          <span className="menu-dot" style={{ background: color }} />
          {key === 'master' ? 'Sem canal (Geral)' : label}
        </button>
      ))}
    </div>
  );
}

// Reached by Tab as well: Enter or Space opens its menu with the focus on the first channel offered,
// Escape closes it and gives the focus back to the chip, and the focus leaving chip and menu closes it.
function AppChip({ app, channel, menuOpen, onToggleMenu, onDragStart, onDragEnd, onMove }) {
  const chip = useRef(null);
  return (
    <div
      ref={chip}
      className="app-chip"
      data-exe={app.exe}
      onBlur={(e) => {
        if (menuOpen && !e.currentTarget.contains(e.relatedTarget)) onToggleMenu();
      }}
      draggable
      tabIndex={0}
      role="button"
      aria-haspopup="menu"
      aria-expanded={menuOpen}
      title={`${app.exe} — arraste ou clique para mover`}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && menuOpen) {
          e.preventDefault();
          onToggleMenu();
          chip.current?.focus();
        } else if ((e.key === 'Enter' || e.key === ' ') && e.target === e.currentTarget) {
          e.preventDefault();
          onToggleMenu();
        }
      }}
      onDragStart={(e) => {
        e.dataTransfer.setData('text/exe', app.exe);
        e.dataTransfer.effectAllowed = 'move';
        onDragStart();
      }}
      onDragEnd={onDragEnd}
      onClick={onToggleMenu}
    >
      <div className="app-level" style={{ transform: `scaleX(${Math.sqrt(app.peak)})` }} />
      <span className="app-name">{app_label(app.exe)}</span>
      <span className="app-move">
        <MoveIcon />
      </span>
      {menuOpen && <AppMenu chip={chip} channel={channel} onMove={onMove} />}
    </div>
  );
}

export function MixerPage() {
  const [mixer, setMixer] = useState(null);
  const [snapshot, setSnapshot] = useState(EMPTY_SNAPSHOT);
  const [dropTarget, setDropTarget] = useState(null);
  const [openMenu, setOpenMenu] = useState(null);
  const [mic, setMicState] = useState(null);
  const mixerRef = useRef(null);
  const micDragging = useRef(false);
  const liveTimer = useRef(null);
  const persistTimer = useRef(null);
  // The save that is reading the stored mix before it sends, as a mark of its own; null when none is.
  const persistReading = useRef(null);
  // The person's moves not known to be stored, as {change, stored (the count of stored saves once its
  // save is stored)}: the mix read afresh gets them again on top, so that no move is lost and no stale
  // copy is written back.
  const pending = useRef([]);
  const storedSaves = useRef(0);
  // The chip whose menu moved it keeps the focus when it is drawn in its new strip: {exe, until}.
  const refocus = useRef(null);

  // The stored mix with the moves on top. Moves stored after the question are not in the answer, nor
  // are those not yet stored.
  const readMixer = useCallback(() => {
    const storedAtAsk = storedSaves.current;
    return invoke_command('get_settings').then((s) => {
      pending.current = pending.current.filter((p) => p.stored === null || p.stored > storedAtAsk);
      const next = pending.current.reduce((m, p) => p.change(m), s.mixer);
      mixerRef.current = next;
      setMixer(next);
    });
  }, []);

  // Stores the mix this page holds with every move not yet stored; `keepalive` for a page going away.
  const storeMix = useCallback(
    (keepalive = false) => {
      const carried = pending.current.filter((p) => p.stored === null);
      invoke_command('mixer_update', { mixer: mixerRef.current, persist: true }, { keepalive }).then(
        () => {
          storedSaves.current += 1;
          for (const p of carried) p.stored = storedSaves.current;
        },
        (error) => {
          toast_refusal(error, SAVE_REFUSED, 'mixer_update');
          // Refused in the program's own words, the moves are not kept: the stored mix is shown again.
          if (keepalive || error instanceof UnreachableError) return;
          pending.current = pending.current.filter((p) => !carried.includes(p));
          readMixer().catch(() => {});
        },
      );
    },
    [readMixer],
  );

  // Read first, so that what another page stored meanwhile is written back as it is now.
  const sendPersist = useCallback(() => {
    persistTimer.current = null;
    const reading = {};
    persistReading.current = reading;
    readMixer()
      .catch(() => {})
      .then(() => {
        // A newer move's save, or the page going away, carries this one's moves too.
        if (persistTimer.current !== null || persistReading.current !== reading) return;
        persistReading.current = null;
        storeMix();
      });
  }, [readMixer, storeMix]);

  useEffect(() => {
    let alive = true;
    // Back after a gap (a restart, perhaps with other stored values): read again, then send the
    // moves made meanwhile.
    // A program just started may not answer every command yet: the reading is tried again while it
    // answers at all.
    let retry = null;
    const readAgain = () => {
      retry = null;
      readMixer().then(
        () => {
          if (alive && pending.current.some((p) => p.stored === null) && persistTimer.current === null) {
            invoke_command('mixer_update', { mixer: mixerRef.current, persist: false }).catch(() => {});
            sendPersist();
          }
        },
        () => {
          if (alive && is_reachable()) retry = setTimeout(readAgain, REREAD_MS);
        },
      );
    };
    readAgain();
    const offConnection = on_connection((state) => {
      if (!alive || state !== 'back') return;
      clearTimeout(retry);
      readAgain();
    });
    // A mix stored by another page shows here too.
    const unlisten = listen_event('state-changed', () => {
      if (alive) readMixer().catch(() => {});
    });
    let timer = null;
    const tick = async () => {
      if (!document.hidden) {
        try {
          const reply = await invoke_command('mixer_snapshot');
          if (alive) {
            setSnapshot(reply);
            if (reply.mic && !micDragging.current) setMicState({ volume: reply.mic.volume, muted: reply.mic.muted });
          }
        } catch {
          /* the next tick asks again */
        }
      }
      if (alive) timer = setTimeout(tick, document.hidden ? HIDDEN_POLL_MS : POLL_MS);
    };
    tick();
    return () => {
      alive = false;
      offConnection();
      unlisten.then((off) => off(), () => {});
      clearTimeout(timer);
      clearTimeout(retry);
    };
  }, [readMixer, sendPersist]);

  // A page going away (a reload, the tab or window closed, the window hidden) stores at once, in a call
  // that outlives the document, every move not known to be stored: one waiting for its save, one whose
  // save still reads or is on its way (it may never arrive). It cannot wait for a reading and sends the
  // mix it holds, kept fresh by the events.
  useEffect(
    () =>
      on_leave_flush(() => {
        if (mixerRef.current === null || !pending.current.some((p) => p.stored === null)) return;
        clearTimeout(persistTimer.current);
        persistTimer.current = null;
        persistReading.current = null;
        storeMix(true);
      }),
    [storeMix],
  );

  useEffect(() => {
    if (openMenu === null) return undefined;
    const close = () => setOpenMenu(null);
    const attach = setTimeout(() => window.addEventListener('click', close), 0);
    return () => {
      clearTimeout(attach);
      window.removeEventListener('click', close);
    };
  }, [openMenu]);

  // After each drawing: a chip moved by its menu takes the focus back wherever it is drawn now, unless
  // the person has put the focus elsewhere.
  useEffect(() => {
    if (refocus.current === null) return;
    const { exe, until } = refocus.current;
    const el = document.querySelector(`.app-chip[data-exe="${CSS.escape(exe)}"]`);
    const active = document.activeElement;
    if (performance.now() > until || (active && active !== document.body && active !== el)) {
      refocus.current = null;
      return;
    }
    if (el && el !== active) el.focus({ preventScroll: true });
  });

  const queueUpdate = useCallback((change, immediate) => {
    pending.current.push({ change, stored: null });
    const next = change(mixerRef.current);
    mixerRef.current = next;
    setMixer(next);
    if (liveTimer.current === null) {
      // The live update puts the whole mix in force: read first, so that what another page stored
      // meanwhile (unheard when its event was lost) is not undone before this page's save.
      liveTimer.current = setTimeout(() => {
        liveTimer.current = null;
        readMixer()
          .catch(() => {})
          .then(() => invoke_command('mixer_update', { mixer: mixerRef.current, persist: false }))
          .catch(() => {});
      }, LIVE_MS);
    }
    clearTimeout(persistTimer.current);
    persistTimer.current = setTimeout(sendPersist, immediate ? 0 : PERSIST_MS);
  }, [readMixer, sendPersist]);

  const setChannel = (key, patch) => queueUpdate((m) => ({ ...m, [key]: { ...m[key], ...patch } }), false);
  const setRoute = (exe, key) => queueUpdate((m) => ({ ...m, routes: with_route(m.routes, exe, key) }), true);
  const setMic = (state) => {
    setMicState(state);
    invoke_command('mixer_set_mic', state).catch(() => {});
  };

  if (!mixer) return null;

  const levelOf = (key) => (key === 'master' ? snapshot.peaks.all : snapshot.peaks[key]) ?? 0;
  const micPeak = snapshot.mic ? snapshot.mic.peak : 0;

  return (
    <div>
      <div className="page-head">
        <div>
          <h1>Mixer</h1>
          <div className="sub">Arraste aplicativos entre os canais. As mudanças valem na hora e ficam salvas.</div>
        </div>
      </div>
      <div className="mixer">
        {MIXER_CHANNELS.map(([key, label, color, hint]) => {
          const channel = mixer[key];
          const level = levelOf(key);
          const apps = snapshot.apps.filter((a) => a.channel === key);
          return (
            <div
              key={key}
              className={dropTarget === key ? 'strip drop' : 'strip'}
              style={{ '--c': color }}
              data-channel={key}
              onDragOver={(e) => {
                e.preventDefault();
                setDropTarget(key);
              }}
              onDragLeave={() => setDropTarget((t) => (t === key ? null : t))}
              onDrop={(e) => {
                e.preventDefault();
                setDropTarget(null);
                const exe = e.dataTransfer.getData('text/exe');
                if (exe) setRoute(exe, key);
              }}
            >
              <div className="strip-header">
                <div className="strip-icon">
                  <ChannelIcon name={key} />
                </div>
                <div className="strip-title">
                  <div className="strip-name" title={label}>{label}</div>
                  <div className="strip-hint" title={hint}>{hint}</div>
                </div>
                <span className={!channel.muted && level > 0.01 ? 'dot on' : 'dot'} />
              </div>
              <div className="strip-body">
                <div className="pct">{volume_text(channel.volume, channel.muted)}</div>
                <Fader value={channel.volume} color={color} level={level} muted={channel.muted}
                  onChange={(volume) => setChannel(key, { volume })} onCommit={() => {}} />
                <button type="button" className={channel.muted ? 'mute on' : 'mute'}
                  title={channel.muted ? 'Ativar som' : 'Silenciar'}
                  onClick={() => setChannel(key, { muted: !channel.muted })}>
                  <SpeakerIcon muted={channel.muted} />
                </button>
              </div>
              <div className="apps">
                <div className="apps-title">
                  {key === 'master' ? 'Sem canal' : 'Aplicativos'} <span>{apps.length > 0 ? apps.length : ''}</span>
                </div>
                <div className="apps-list">
                  {apps.length === 0 ? (
                    <div className="apps-empty">{key === 'master' ? 'Nenhum app sem canal' : 'Arraste um app para cá'}</div>
                  ) : (
                    apps.map((app) => (
                      <AppChip key={app.exe} app={app} channel={key} menuOpen={openMenu === app.exe}
                        onToggleMenu={() => setOpenMenu((m) => (m === app.exe ? null : app.exe))}
                        onDragStart={() => setOpenMenu(null)} onDragEnd={() => setDropTarget(null)}
                        onMove={(to) => {
                          refocus.current = { exe: app.exe, until: performance.now() + REFOCUS_MS };
                          setRoute(app.exe, to);
                          setOpenMenu(null);
                        }} />
                    ))
                  )}
                </div>
              </div>
            </div>
          );
        })}
        <div className="strip" style={{ '--c': MIC_COLOR }} data-channel="mic">
          <div className="strip-header">
            <div className="strip-icon">
              <ChannelIcon name="mic" />
            </div>
            <div className="strip-title">
              <div className="strip-name" title="Microfone">Microfone</div>
              <div className="strip-hint" title="Entrada padrão">Entrada padrão</div>
            </div>
            <span className={mic && !mic.muted && micPeak > 0.01 ? 'dot on' : 'dot'} />
          </div>
          <div className="strip-body">
            {mic ? (
              <>
                <div className="pct">{volume_text(mic.volume, mic.muted)}</div>
                <Fader value={mic.volume} color={MIC_COLOR} level={micPeak / Math.max(mic.volume, 0.01)} muted={mic.muted}
                  onChange={(volume) => {
                    micDragging.current = true;
                    setMic({ volume, muted: mic.muted });
                  }}
                  onCommit={() => {
                    micDragging.current = false;
                  }} />
                <button type="button" className={mic.muted ? 'mute on' : 'mute'}
                  onClick={() => setMic({ volume: mic.volume, muted: !mic.muted })}>
                  <SpeakerIcon muted={mic.muted} />
                </button>
              </>
            ) : (
              <div className="apps-empty mic-none">Nenhum microfone encontrado</div>
            )}
          </div>
          <div className="apps">
            <div className="apps-title">Efeitos</div>
            <div className="apps-empty">Noise gate, compressor, EQ e redução de ruído chegam na Etapa 4</div>
          </div>
        </div>
      </div>
      <div className="chatmix">
        <ChannelIcon name="game" size={20} color="#2dd4bf" />
        <div className="chatmix-control">
          <div className="chatmix-label">
            ChatMix <span>{chatmix_state(mixer.chatmix)}</span>
          </div>
          <input type="range" min={-1} max={1} step={0.05} value={mixer.chatmix}
            onChange={(e) => {
              const chatmix = Number(e.target.value);
              queueUpdate((m) => ({ ...m, chatmix }), false);
            }}
            onDoubleClick={() => queueUpdate((m) => ({ ...m, chatmix: 0 }), true)} />
        </div>
        <ChannelIcon name="chat" size={20} color="#38bdf8" />
      </div>
      <div className="notice">
        Os volumes de cada aplicativo são reais (o mesmo controle do Mixer de Volume do Windows). Escolher um dispositivo
        de saída por canal e criar o mix separado para stream/gravação exige um dispositivo de áudio virtual; isso entra
        na Etapa 4, com instalação opcional e consentida.
      </div>
    </div>
  );
}
