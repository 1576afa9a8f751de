import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from './api.js';
import { is_reachable, listen_event, on_connection } from './bridge.js';
import { Icon, Logo } from './icons.jsx';
import { CLEANUP_GREW, NOT_ANSWERING, SAVE_REFUSED, UnreachableError, is_person_text, refusal_text, toast_refusal } from './errors.js';
import { on_leave_flush } from './leaving.js';
import { hide_toast, show_toast } from './toast.js';
import { UnsavedNotice } from './unsaved.jsx';
import { GamesPage } from './pages/games.jsx';
import { HomePage } from './pages/home.jsx';
import { ClipsPage } from './pages/clips.jsx';
import { MixerPage } from './pages/mixer.jsx';
import { PlaceholderPage } from './pages/placeholder.jsx';
import { SettingsPage } from './pages/settings.jsx';

export const PAGE_ROUTES = [
  ['home', 'Início', 'home'],
  ['clips', 'Clipes', 'clips'],
  ['games', 'Jogos', 'games'],
  ['mixer', 'Mixer', 'mixer'],
  ['settings', 'Ajustes', 'settings'],
];

const ROUTE_IDS = new Set(PAGE_ROUTES.map(([id]) => id));
const SAVE_DELAY_MS = 300;
const STATS_PERIOD_MS = 2000;
// While the program ends it still finishes the clips and the recording under way.
export const EXITING = 'O Mirevolt está terminando de salvar os clipes antes de sair…';

export function current_route() {
  const fragment = window.location.hash.replace(/^#/, '');
  return ROUTE_IDS.has(fragment) ? fragment : 'home';
}

function loadBoth() {
  return Promise.all([api.getSettings(), api.getRuntime()]);
}

export function AppShell() {
  const [route, setRoute] = useState(current_route);
  const [settings, setSettingsState] = useState(null);
  const [runtime, setRuntime] = useState(null);
  const [stats, setStats] = useState(null);
  const [answering, setAnswering] = useState(is_reachable);
  // Why the last save was refused while its edits stay on screen; null once they are stored or undone.
  const [unsaved, setUnsaved] = useState(null);
  // A confirmed cleanup change the program refused because more would go now: {key, value} to ask again.
  const [reask, setReask] = useState(null);
  // The settings as they stand now, for the save timer and the event handlers.
  const settingsRef = useRef(null);
  const saveTimer = useRef(null);
  const saveRound = useRef(0);
  // The save that is reading the stored settings before it sends, by its round; null when none is.
  const reading = useRef(null);
  // The user's edits not yet known to be stored: {change, round (the save carrying it, null before
  // one is sent), stored (the count of stored saves once its save is stored), cleanup (the clips the
  // person agreed may go with it, and the key and value asked about)}. Fresh settings read
  // from the program get every such edit again, so that no event undoes an edit before it is stored.
  const edits = useRef([]);
  const storedSaves = useRef(0);

  const setSettings = useCallback((next) => {
    settingsRef.current = next;
    setSettingsState(next);
  }, []);

  // Fresh settings read from the program, asked for when `storedAtAsk` saves were stored. Edits stored
  // after the question are not in the answer, nor are those still waiting or on their way: all of them
  // are made again on top.
  const takeFresh = useCallback(
    (fresh, storedAtAsk) => {
      edits.current = edits.current.filter((e) => e.stored === null || e.stored > storedAtAsk);
      setSettings(edits.current.reduce((s, e) => e.change(s), fresh));
    },
    [setSettings],
  );

  // Settings and runtime read again, with the edits not yet stored on top.
  const reread = useCallback(() => {
    const storedAtAsk = storedSaves.current;
    return loadBoth().then(([s, r]) => {
      setRuntime(r);
      takeFresh(s, storedAtAsk);
    });
  }, [takeFresh]);
  const refresh = reread;

  // A save the program refuses with its own words (a disk that cannot be written, a path to mend)
  // keeps the edit on screen for the next save to carry. Refused by the decoder, the page sent
  // something the program cannot take: unless a newer edit or save follows, the page goes back to the
  // stored settings, so that the value cannot ride along with, and sink, every later save.
  const save = useCallback(
    (options) => {
      clearTimeout(saveTimer.current);  // a retry pressed while an edit's save waits sends one save
      saveTimer.current = null;
      const round = ++saveRound.current;
      const leaving = Boolean(options?.keepalive);
      // A save still reading hands its edits over to this one and sends nothing. A page going away sends
      // every edit not known to be stored: a save still on its way when the page goes may never arrive.
      for (const e of edits.current) {
        if (e.round === null || e.round === reading.current || (leaving && e.stored === null)) e.round = round;
      }
      const ofRound = (e) => e.round === round;
      const send = () => {
        // The last agreement made goes with the save: it was made against the newest settings.
        const agreed = edits.current.filter((e) => ofRound(e) && e.cleanup).at(-1)?.cleanup ?? null;
        api.saveSettings(settingsRef.current, options, agreed ? agreed.count : null).then(
          (errors) => {
            storedSaves.current += 1;
            for (const e of edits.current) if (ofRound(e)) e.stored = storedSaves.current;
            setRuntime((r) => (r ? { ...r, hotkey_errors: errors } : r));
            // A save carries every edit made before it.
            setUnsaved(null);
            show_toast(errors.length > 0 ? 'Salvo, com conflitos de atalho' : 'Configurações salvas');
          },
          (error) => {
            toast_refusal(error, SAVE_REFUSED, 'save_settings');
            if (agreed && typeof error === 'string' && error.startsWith(CLEANUP_GREW)) {
              // The agreement is spent: the change is asked again against what is stored now, and the
              // round's other edits go with the next save.
              edits.current = edits.current.filter((e) => !(ofRound(e) && e.cleanup));
              for (const e of edits.current) if (ofRound(e)) e.round = null;
              reread().then(
                () => {
                  setReask({ key: agreed.key, value: agreed.value });
                  if (saveTimer.current === null && edits.current.some((e) => e.round === null)) save();
                },
                () => {},
              );
              return;
            }
            const latest = () => round === saveRound.current && saveTimer.current === null;
            if (is_person_text(error) || error instanceof UnreachableError) {
              for (const e of edits.current) if (ofRound(e)) e.round = null;
              setUnsaved(refusal_text(error, SAVE_REFUSED, 'save_settings'));
              return;
            }
            edits.current = edits.current.filter((e) => !ofRound(e));
            if (!latest()) return;
            api.getSettings().then(
              (stored) => latest() && setSettings(stored),
              () => {},
            );
          },
        );
      };
      // A page going away cannot wait for a reading: it sends what it holds, kept fresh by the events,
      // before its leave step ends.
      if (leaving) {
        reading.current = null;
        send();
        return;
      }
      // The stored settings are read first and this page's edits made again on top, so that the save
      // does not write back what another page or the program stored since this page last read them.
      reading.current = round;
      const storedAtAsk = storedSaves.current;
      api
        .getSettings()
        .then((s) => takeFresh(s, storedAtAsk), () => {})
        .then(() => {
          if (reading.current !== round) return;
          reading.current = null;
          send();
        });
    },
    [setSettings, takeFresh, reread],
  );

  // The edits not stored are dropped and the stored settings shown again.
  const undo = useCallback(() => {
    clearTimeout(saveTimer.current);
    saveTimer.current = null;
    edits.current = [];
    setUnsaved(null);
    reread().catch(() => {});
  }, [reread]);

  const update = useCallback(
    (change, extra) => {
      if (!settingsRef.current) return;
      edits.current.push({ change, round: null, stored: null, cleanup: extra?.cleanup ?? null });
      setSettings(change(settingsRef.current));
      clearTimeout(saveTimer.current);
      saveTimer.current = setTimeout(save, SAVE_DELAY_MS);
    },
    [save, setSettings],
  );

  // Leaving the page sends at once, in a call that outlives the document, every edit not known to be
  // stored: one waiting for its save, one whose save still reads the stored settings or is on its way.
  useEffect(
    () =>
      on_leave_flush(() => {
        if (edits.current.some((e) => e.stored === null)) save({ keepalive: true });
      }),
    [save],
  );

  useEffect(() => {
    let alive = true;
    loadBoth().then(
      ([s, r]) => {
        if (!alive) return;
        setSettings(s);
        setRuntime(r);
      },
      () => {},
    );
    const onHash = () => {
      hide_toast();
      setReask(null);
      setRoute(current_route());
    };
    window.addEventListener('hashchange', onHash);
    const unlisteners = [
      listen_event('navigate', (e) => {
        window.location.hash = String(e.payload);
      }),
      // Whatever another page or the program stored shows here too; this page's edits not yet stored
      // stay on top.
      listen_event('state-changed', () => {
        reread().catch(() => {});
      }),
    ];
    // Back after a gap: what changed meanwhile came with no event, so both are read again.
    const offConnection = on_connection((state) => {
      if (!alive) return;
      setAnswering(state === 'back');
      if (state !== 'back') return;
      // An edit whose save could not reach the program goes out now.
      reread().then(
        () => {
          if (saveTimer.current === null && edits.current.some((e) => e.round === null)) save();
        },
        () => {},
      );
    });
    return () => {
      alive = false;
      offConnection();
      window.removeEventListener('hashchange', onHash);
      for (const u of unlisteners) u.then((off) => off(), () => {});
    };
  }, [setSettings, reread, save]);

  useEffect(() => {
    if (route !== 'home' && route !== 'settings') return undefined;
    let interval = null;
    const fetchStats = () => {
      if (document.hidden) return;
      api.getStats().then(setStats, () => {});
    };
    const arm = () => {
      clearInterval(interval);
      interval = null;
      if (!document.hidden && route === 'home') interval = setInterval(fetchStats, STATS_PERIOD_MS);
      fetchStats();
    };
    arm();
    document.addEventListener('visibilitychange', arm);
    return () => {
      clearInterval(interval);
      document.removeEventListener('visibilitychange', arm);
    };
  }, [route]);

  if (!settings || !runtime) return null;

  const game = runtime.current_game;
  let page;
  switch (route) {
    case 'home':
      page = <HomePage settings={settings} runtime={runtime} stats={stats} />;
      break;
    case 'games':
      page = <GamesPage settings={settings} runtime={runtime} update={update} refresh={refresh} />;
      break;
    case 'settings':
      page = (
        <SettingsPage
          settings={settings}
          runtime={runtime}
          stats={stats}
          update={update}
          reask={reask}
          reasked={() => setReask(null)}
        />
      );
      break;
    case 'clips':
      page = <ClipsPage saveKey={settings.hotkeys.save_clip} clipsDir={settings.storage.clips_dir} />;
      break;
    default:
      page = <MixerPage />;
  }

  return (
    <>
      <aside className="rail">
        <div className="rail-logo">
          <Logo size={40} />
        </div>
        {PAGE_ROUTES.map(([id, label, icon]) => (
          <a key={id} href={`#${id}`} title={label} className={id === route ? 'active' : undefined}>
            <Icon name={icon} size={22} />
            <span>{label}</span>
          </a>
        ))}
        <div className="rail-status" title={game ? `Jogo detectado: ${game.name}` : 'Nenhum jogo em execução'}>
          <span className={game ? 'live-dot on' : 'live-dot'} />
          <span className="rail-status-text">{game ? game.name : 'Sem jogo'}</span>
        </div>
      </aside>
      <main>
        {answering ? null : (
          <div className="notice err not-answering" role="status">
            {NOT_ANSWERING}
          </div>
        )}
        {/* A program that no longer answers has finished: only the notice above stays. */}
        {runtime.exiting && answering ? (
          <div className="notice info exiting" role="status">
            {EXITING}
          </div>
        ) : null}
        {unsaved === null ? null : <UnsavedNotice reason={unsaved} onRetry={() => save()} onUndo={undo} />}
        {page}
      </main>
    </>
  );
}
