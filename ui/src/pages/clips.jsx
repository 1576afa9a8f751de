import { useEffect, useRef, useState } from 'react';
import { asset_url, invoke_command, listen_event, on_connection } from '../bridge.js';
import { format_bytes } from '../format.js';
import { first_click } from '../form.js';
import { Icon } from '../icons.jsx';
import { COMMAND_REFUSED, UnreachableError, toast_refusal } from '../errors.js';
import { show_toast } from '../toast.js';
import { ClipEditor } from './editor.jsx';
import { ALL, categories_of, format_clip_date, kept_category, shown_clips, total_bytes } from './clips_model.js';
import './clips.css';

// The last list read, for this document's next visit to the page while the program does not answer.
let lastList = { dir: null, clips: null };

export function ClipsPage({ saveKey, clipsDir }) {
  const [clips, setClips] = useState(() => (lastList.dir === clipsDir ? lastList.clips : null));
  const [category, setCategory] = useState(ALL);
  const [thumbs, setThumbs] = useState({});
  // The edited clip, followed by path so that a re-list (a new cut at the top) leaves the editor on it.
  const [editorPath, setEditorPath] = useState(null);
  const thumbsRef = useRef(thumbs);
  thumbsRef.current = thumbs;

  const setList = setClips;
  useEffect(() => {
    if (clips) lastList = { dir: clipsDir, clips };
  }, [clips, clipsDir]);

  // A new list keeps the chosen category only while it still exists.
  useEffect(() => {
    if (clips) setCategory((c) => kept_category(clips, c));
  }, [clips]);

  // The list, and the events that re-list it, follow the clips folder. A list that cannot be read
  // keeps what was shown (the shell says when the program does not answer); the program's return
  // re-lists, since clips saved meanwhile came with no event.
  useEffect(() => {
    let alive = true;
    const relist = () =>
      invoke_command('list_clips').then(
        (list) => alive && setList(list),
        (error) => alive && !(error instanceof UnreachableError) && toast_refusal(error, COMMAND_REFUSED, 'list_clips'),
      );
    relist();
    const subscriptions = [listen_event('clip-saved', relist), listen_event('state-changed', relist)];
    const offConnection = on_connection((state) => state === 'back' && relist());
    return () => {
      alive = false;
      offConnection();
      for (const s of subscriptions) s.then((off) => off(), () => {});
    };
  }, [clipsDir]);

  // Thumbnail walk: one request at a time, newest first, skipping clips that already have one.
  useEffect(() => {
    if (!clips) return undefined;
    let current = true;
    const known = thumbsRef.current;
    (async () => {
      for (const clip of clips) {
        if (!current) return;
        if (Object.hasOwn(known, clip.path)) continue;
        try {
          const thumb = await invoke_command('clip_thumb', { path: clip.path });
          if (current) setThumbs((m) => ({ ...m, [clip.path]: thumb }));
        } catch {
          /* the card keeps its placeholder; the next walk asks again */
        }
      }
    })();
    return () => {
      current = false;
    };
  }, [clips]);

  // One toggle at a time per clip: the answers of two could come back in the other order and leave the
  // star showing what the program does not hold. The second click of a double click is the same wish.
  const toggling = useRef(new Set());
  const toggleFavorite = (path, clicks) => {
    if (clicks > 1 || toggling.current.has(path)) return;
    toggling.current.add(path);
    invoke_command('toggle_favorite', { path })
      .then(
        (favorite) => {
          setClips((list) => list.map((c) => (c.path === path ? { ...c, favorite } : c)));
          show_toast(favorite ? 'Adicionado aos favoritos' : 'Removido dos favoritos');
        },
        (error) => toast_refusal(error, COMMAND_REFUSED, 'toggle_favorite'),
      )
      .finally(() => toggling.current.delete(path));
  };

  const reveal = (path) => invoke_command('open_clip', { path, reveal: true }).catch((e) => toast_refusal(e, COMMAND_REFUSED, 'open_clip'));
  const openFolder = () => invoke_command('open_folder', { path: clipsDir }).catch((e) => toast_refusal(e, COMMAND_REFUSED, 'open_folder'));

  const list = clips ?? [];
  const categories = categories_of(list);
  const shown = shown_clips(list, category);
  const editorAt = editorPath === null ? -1 : shown.findIndex((c) => c.path === editorPath);
  const editing = editorAt >= 0 ? shown[editorAt] : null;
  const openAt = (i) => setEditorPath(shown[i].path);

  return (
    <div className="clips-page">
      <div className="page-head">
        <div>
          <h1>Clipes</h1>
          <div className="sub">
            {clips === null ? 'Carregando…' : `${list.length} clipe(s) · ${format_bytes(total_bytes(list))}`}
          </div>
        </div>
        <button type="button" onClick={first_click(openFolder)}>
          Abrir pasta
        </button>
      </div>
      {categories.length > 2 && (
        <div className="tabs">
          {categories.map((c) => (
            <button type="button" key={c} className={c === category ? 'active' : undefined} onClick={() => setCategory(c)}>
              {c}
            </button>
          ))}
        </div>
      )}
      {clips !== null && clips.length === 0 && (
        <div className="card empty">
          <Icon name="clips" size={40} />
          <div className="t">Nenhum clipe ainda</div>
          <div>
            Abra um jogo e aperte <span className="keycap sm">{saveKey || '—'}</span> para salvar os últimos momentos.
          </div>
        </div>
      )}
      {/* A card opens on its first click only: the second click of a double click on a star lands on
          whatever the grid moved under the pointer when the favourites tab came or went. */}
      <div className="clip-grid">
        {shown.map((clip, i) => (
          <div className="card clip" key={clip.path}>
            <button
              type="button"
              className="clip-thumb"
              title="Abrir no editor"
              style={thumbs[clip.path] ? { backgroundImage: `url("${asset_url(thumbs[clip.path])}")` } : undefined}
              onClick={first_click(() => openAt(i))}
            >
              <span className="clip-play">
                <Icon name="clips" size={26} />
              </span>
              <span className="clip-game" title={clip.game}>
                {clip.game}
              </span>
            </button>
            <button
              type="button"
              className={clip.favorite ? 'clip-fav on' : 'clip-fav'}
              aria-pressed={clip.favorite}
              title={clip.favorite ? 'Remover dos favoritos' : 'Favoritar (a limpeza automática não apaga)'}
              onClick={(e) => toggleFavorite(clip.path, e.detail)}
            >
              ★
            </button>
            <div className="clip-meta">
              <div className="clip-name" title={clip.name}>
                {clip.name}
              </div>
              <small>
                {format_clip_date(clip.modified)} · {format_bytes(clip.bytes)}
                {clip.sound_incomplete && (
                  <>
                    {' · '}
                    <span className="clip-warn">som incompleto</span>
                  </>
                )}
              </small>
            </div>
            <div className="clip-actions">
              <button type="button" onClick={first_click(() => openAt(i))}>
                Editar
              </button>
              <button type="button" onClick={first_click(() => reveal(clip.path))}>
                Mostrar na pasta
              </button>
            </div>
          </div>
        ))}
      </div>
      {editing && (
        <ClipEditor
          clip={editing}
          thumb={thumbs[editing.path]}
          onClose={() => setEditorPath(null)}
          onPrev={editorAt > 0 ? () => openAt(editorAt - 1) : undefined}
          onNext={editorAt < shown.length - 1 ? () => openAt(editorAt + 1) : undefined}
        />
      )}
    </div>
  );
}
