import { useEffect, useRef, useState } from 'react';
import { api } from '../api.js';
import { open_file_dialog } from '../bridge.js';
import { first_click } from '../form.js';
import { Icon } from '../icons.jsx';
import { COMMAND_REFUSED, toast_refusal } from '../errors.js';
import { show_toast } from '../toast.js';
import { SettingRow, ToggleSwitch } from '../widgets.jsx';
import { badge_letter, is_playing, name_argument, with_capture, without_game } from './games_model.js';

// After a removal the rows below move up under the pointer: for this long the list takes no removal,
// so that the second click of a double click does not take the next game.
const SETTLE_MS = 600;

function GameRow({ game, playing, settling, onCapture, onRemove }) {
  return (
    <tr>
      <td>
        <div className="game-name">
          <span className="badge">{badge_letter(game.name)}</span>
          <span>{game.name}</span>
          {playing ? <span className="pill ok">Jogando</span> : null}
        </div>
      </td>
      <td className="path" title={game.path}>
        {game.path}
      </td>
      <td>
        <span className="pill">{game.manual ? 'Manual' : 'Automática'}</span>
      </td>
      <td>
        <ToggleSwitch checked={game.capture_enabled} onChange={onCapture} />
      </td>
      <td>
        {/* Not disabled while the list settles: a disabled button would drop the keyboard's focus. */}
        <button type="button" className="remove" aria-disabled={settling} onClick={onRemove}>
          Remover
        </button>
      </td>
    </tr>
  );
}

export function GamesPage({ settings, runtime, update, refresh }) {
  const [path, setPath] = useState('');
  const [name, setName] = useState('');
  const [settling, setSettling] = useState(false);
  const settleTimer = useRef(null);
  const games = settings.games;
  const candidates = runtime.candidates;

  useEffect(() => () => clearTimeout(settleTimer.current), []);

  // After a removal the focus goes to the "Remover" now in the same place (the next game's, or the last
  // one's), or to the path field once the list is empty, never to the page itself.
  const focusAfter = useRef(null);
  useEffect(() => {
    const at = focusAfter.current;
    if (at === null) return;
    focusAfter.current = null;
    const buttons = document.querySelectorAll('.games tbody button.remove');
    const target = buttons.length > 0 ? buttons[Math.min(at, buttons.length - 1)] : document.querySelector('.add-path');
    target?.focus({ preventScroll: true });
  }, [games]);

  const remove = (exe) => {
    if (settleTimer.current !== null) return;
    const at = games.findIndex((g) => g.exe === exe);
    const button = document.activeElement;
    if (button?.matches?.('.games button.remove')) focusAfter.current = at;
    setSettling(true);
    settleTimer.current = setTimeout(() => {
      settleTimer.current = null;
      setSettling(false);
    }, SETTLE_MS);
    update((s) => ({ ...s, games: without_game(s.games, exe) }));
  };

  const add = async (gamePath, gameName) => {
    try {
      await api.addGame(gamePath, gameName);
    } catch (error) {
      toast_refusal(error, COMMAND_REFUSED, 'add_game');
      return;
    }
    // The game is in the list whatever the reread says; a failed one is made good by the next event.
    await refresh().catch(() => {});
    setPath('');
    setName('');
    show_toast('Jogo adicionado');
  };

  const browse = async () => {
    const chosen = await open_file_dialog({
      multiple: false,
      filters: [{ name: 'Jogo', extensions: ['exe'] }],
      title: 'Escolha o executável do jogo',
    });
    if (typeof chosen === 'string') setPath(chosen);
  };

  return (
    <>
      <div className="page-head">
        <div>
          <h1>Jogos</h1>
          <div className="sub">O Mirevolt percebe quando um jogo abre e prepara a captura sozinho, sem tocar no jogo.</div>
        </div>
      </div>

      <div className="card games">
        <table>
          <thead>
            <tr>
              <th>Jogo</th>
              <th>Executável</th>
              <th>Detecção</th>
              <th>Captura</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {games.length === 0 ? (
              <tr>
                <td colSpan={5}>
                  <div className="empty">
                    <Icon name="games" size={36} />
                    <div className="title">Nenhum jogo na lista</div>
                    <div>Abra um jogo e ele aparece aqui, ou adicione o executável abaixo.</div>
                  </div>
                </td>
              </tr>
            ) : (
              games.map((g) => (
                <GameRow
                  key={g.exe}
                  game={g}
                  playing={is_playing(g, runtime)}
                  settling={settling}
                  onCapture={(on) => update((s) => ({ ...s, games: with_capture(s.games, g.exe, on) }))}
                  onRemove={() => remove(g.exe)}
                />
              ))
            )}
          </tbody>
        </table>
      </div>

      <h2>Aplicativos em tela cheia não reconhecidos</h2>
      <div className="card candidates">
        <table>
          <tbody>
            {candidates.length === 0 ? (
              <tr>
                <td className="muted">Nenhum detectado nesta sessão.</td>
              </tr>
            ) : (
              candidates.map((c) => (
                <tr key={c.exe}>
                  <td className="exe">{c.exe}</td>
                  <td className="path" title={c.path}>
                    {c.path}
                  </td>
                  <td className="action">
                    <button type="button" onClick={() => add(c.path, null)}>
                      Adicionar como jogo
                    </button>
                  </td>
                </tr>
              ))
            )}
          </tbody>
        </table>
      </div>

      <h2>Adicionar manualmente</h2>
      <div className="card rows">
        <SettingRow title="Caminho do executável" hint="Ex.: C:\Games\Celeste\Celeste.exe">
          <div className="folder-row">
            <input
              className="wide add-path"
              spellCheck={false}
              placeholder="C:\...\jogo.exe"
              value={path}
              onChange={(e) => setPath(e.target.value)}
            />
            <button type="button" onClick={first_click(browse)}>
              Procurar…
            </button>
          </div>
        </SettingRow>
        <SettingRow title="Nome (opcional)">
          <div className="folder-row">
            <input value={name} onChange={(e) => setName(e.target.value)} />{' '}
            <button type="button" className="primary" onClick={() => add(path, name_argument(name))}>
              Adicionar jogo
            </button>
          </div>
        </SettingRow>
      </div>
    </>
  );
}
