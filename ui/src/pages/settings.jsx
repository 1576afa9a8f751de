import { useEffect, useRef, useState } from 'react';
import { on_leave_commit } from '../leaving.js';
import { show_toast } from '../toast.js';
import { invoke_command, listen_event } from '../bridge.js';
import { ConfirmDialog } from '../dialog.jsx';
import { format_bytes } from '../format.js';
import { Icon } from '../icons.jsx';
import { FolderField, HotkeyInput, OptionSelect, SettingRow, ToggleSwitch } from '../widgets.jsx';
import {
  CAPTURE_MODE_OPTIONS,
  CLIP_DURATION_OPTIONS,
  CODEC_OPTIONS,
  CONTAINER_OPTIONS,
  CUSTOM_DURATION,
  DURATION_MAX,
  DURATION_MIN,
  ENCODER_OPTIONS,
  FPS_OPTIONS,
  QUALITY_OPTIONS,
  RESOLUTION_OPTIONS,
  SETTINGS_TABS,
  autostart_pill,
  bounded_number,
  cleanup_preview,
  duration_of_choice,
  estimates,
  group_digits,
  is_custom_duration,
  manual_bitrate,
  native_base_kbps,
} from './settings_model.js';

// The screen in device pixels, read once.
const NATIVE_KBPS = native_base_kbps(
  window.screen.width * (window.devicePixelRatio || 1),
  window.screen.height * (window.devicePixelRatio || 1),
);
const AUTOSTART_QUERY_DELAY_MS = 700;
const NOT_A_NUMBER = 'Digite um número; use vírgula ou ponto para as casas decimais.';

const HOTKEY_ROWS = [
  ['save_clip', 'Salvar clipe'],
  ['toggle_recording', 'Iniciar/parar gravação manual'],
  ['toggle_mic', 'Microfone na gravação'],
  ['toggle_buffer', 'Ativar/desativar replay buffer'],
];

const AUDIO_ROWS = [
  ['audio_game', 'Jogo', 'Só o som do jogo aberto'],
  ['audio_chat', 'Chat', 'Apps no canal Chat do Mixer (Discord, TeamSpeak…)'],
  ['audio_other', 'Mídia', 'Apps no canal Mídia do Mixer (Spotify, navegador…)'],
  ['audio_mic', 'Microfone', null],
];

const GENERAL_ROWS = [
  ['open_ui_on_autostart', 'Abrir a interface ao iniciar com o Windows', null],
  ['close_to_tray', 'Fechar para a bandeja', 'Fechar a janela libera a interface da memória e mantém os serviços'],
  ['notifications', 'Notificações', null],
  [
    'sounds',
    'Sons de aviso',
    'Um som curto ao ligar/desligar o buffer, o microfone e a gravação, e outro ao salvar um clipe',
  ],
];

// Keeps what is typed while it has the focus; leaving it, Enter, or its page going away (another
// page, a reload, the window closed or hidden) stores the bounded whole number, the last with
// `leaving` set. A text that is no number, an empty one included, is refused with a message and the
// stored value stays.
function NumberField({ value, min, max, onChange, onFocus, className }) {
  const [draft, setDraftState] = useState(null);
  const live = useRef({});
  const setDraft = (text) => {
    live.current.draft = text;
    setDraftState(text);
  };
  live.current.commit = (leaving = false) => {
    const text = live.current.draft ?? null;
    if (text === null) return;
    setDraft(null);
    const n = bounded_number(text, min, max);
    if (n === null) show_toast(NOT_A_NUMBER);
    else if (n !== value) onChange(n, leaving);
  };
  useEffect(() => {
    const off = on_leave_commit(() => live.current.commit(true));
    return () => {
      off();
      live.current.commit(true);
    };
  }, []);
  return (
    <input
      type="text"
      inputMode="decimal"
      spellCheck={false}
      autoComplete="off"
      className={className ? `number ${className}` : 'number'}
      value={draft ?? String(value)}
      onChange={(e) => setDraft(e.target.value)}
      onFocus={onFocus}
      onBlur={() => live.current.commit()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') live.current.commit();
      }}
    />
  );
}

function SwitchRow({ title, hint, checked, onChange, children }) {
  return (
    <SettingRow title={title} hint={hint}>
      <div className="switch-control">
        {children}
        <ToggleSwitch checked={checked} onChange={onChange} />
      </div>
    </SettingRow>
  );
}

function EstimateCard({ label, value, hint }) {
  return (
    <div className="card estimate">
      <div className="label">{label}</div>
      <div className="value">{value}</div>
      {hint ? <div className="hint">{hint}</div> : null}
    </div>
  );
}

// Asks the system 700 ms after it shows and after each change of the setting, so that the
// question follows the save that applies the change.
function AutostartStatus({ wanted }) {
  const [answer, setAnswer] = useState(null);
  useEffect(() => {
    let alive = true;
    const timer = setTimeout(() => {
      invoke_command('autostart_status').then(
        (on) => alive && setAnswer(on === true),
        () => alive && setAnswer(null),
      );
    }, AUTOSTART_QUERY_DELAY_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [wanted]);
  const pill = autostart_pill(answer, wanted);
  if (!pill) return null;
  return <span className={pill[1] ? `pill ${pill[1]}` : 'pill'}>{pill[0]}</span>;
}

function RecordingTab({ r, stats, set }) {
  const e = estimates(r, NATIVE_KBPS, stats ? stats.disk_free_gb : null);
  const custom = is_custom_duration(r.clip_seconds);
  return (
    <>
      <div className="estimates">
        <EstimateCard label="Tamanho estimado do clipe" value={format_bytes(e.clip)} hint={e.hint} />
        <EstimateCard
          label="Buffer em disco"
          value={format_bytes(e.buffer)}
          hint="Arquivos temporários na pasta do buffer (+20 s de folga)"
        />
        <EstimateCard label="Espaço livre" value={e.free == null ? '—' : format_bytes(e.free)} />
        <EstimateCard label="Clipes que cabem" value={e.fit == null ? '—' : `≈ ${group_digits(e.fit)}`} />
      </div>
      <div className="card rows">
        <SettingRow title="Duração do clipe" hint="Quanto tempo o replay buffer guarda">
          <div className="duration">
            <OptionSelect
              value={custom ? CUSTOM_DURATION : r.clip_seconds}
              options={CLIP_DURATION_OPTIONS}
              onChange={(choice) => set('clip_seconds')(duration_of_choice(choice))}
            />
            {custom ? (
              <NumberField
                className="duration-custom"
                value={r.clip_seconds}
                min={DURATION_MIN}
                max={DURATION_MAX}
                onChange={set('clip_seconds')}
              />
            ) : null}
          </div>
        </SettingRow>
        <SettingRow title="Qualidade">
          <OptionSelect value={r.quality} options={QUALITY_OPTIONS} onChange={set('quality')} />
        </SettingRow>
        <SettingRow title="Resolução">
          <OptionSelect value={r.resolution} options={RESOLUTION_OPTIONS} onChange={set('resolution')} />
        </SettingRow>
        <SettingRow title="FPS" hint="120 FPS depende do encoder">
          <OptionSelect value={r.fps} options={FPS_OPTIONS} onChange={set('fps')} />
        </SettingRow>
        <SettingRow title="Codec" hint="AV1 apenas em GPUs compatíveis">
          <OptionSelect value={r.codec} options={CODEC_OPTIONS} onChange={set('codec')} />
        </SettingRow>
        <SettingRow title="Encoder">
          <OptionSelect value={r.encoder} options={ENCODER_OPTIONS} onChange={set('encoder')} />
        </SettingRow>
        <SettingRow title="Bitrate automático">
          <ToggleSwitch checked={r.bitrate_auto} onChange={set('bitrate_auto')} />
        </SettingRow>
        {manual_bitrate(r) ? (
          <SettingRow
            title="Bitrate manual (kbps)"
            hint="Usado com bitrate automático desligado ou qualidade personalizada"
          >
            <NumberField value={r.bitrate_kbps} min={1000} max={200000} onChange={set('bitrate_kbps')} />
          </SettingRow>
        ) : null}
        <SettingRow title="Modo de captura">
          <OptionSelect value={r.capture_mode} options={CAPTURE_MODE_OPTIONS} onChange={set('capture_mode')} />
        </SettingRow>
        <SettingRow title="Gravar cursor do mouse">
          <ToggleSwitch checked={r.record_cursor} onChange={set('record_cursor')} />
        </SettingRow>
        <SettingRow title="Formato de saída">
          <OptionSelect value={r.container} options={CONTAINER_OPTIONS} onChange={set('container')} />
        </SettingRow>
      </div>
    </>
  );
}

function AudioTab({ r, set }) {
  return (
    <>
      <div className="card rows">
        {AUDIO_ROWS.map(([key, title, hint]) => (
          <SettingRow key={key} title={title} hint={hint}>
            <ToggleSwitch checked={r[key]} onChange={set(key)} />
          </SettingRow>
        ))}
      </div>
      <div className="hint-line">
        Cada fonte ligada vira uma faixa separada no clipe, com o nome dos apps que tocaram nela, além do mix com
        tudo junto. Para mudar a faixa de um app, arraste-o para outro canal na página Mixer.
      </div>
    </>
  );
}

const gb_text = (bytes) => `${(bytes / 1e9).toLocaleString('pt-BR', { maximumFractionDigits: 2 })} GB`;
const clips_text = (count) => (count === 1 ? '1 clipe' : `${count} clipes`);

// A change of the storage group that would make the automatic cleanup delete clips at once is stored
// only once the person has seen how many clips and how many GB would go, and agreed. The clips are
// read when the tab opens and again when the limit field takes the focus, so that a change made while
// the page goes away (nothing can be asked then) is judged as well: such a change is not stored.
// While the question is open it follows what is stored (another page, a clip saved, a favourite): its
// count is worked out again on each "state-changed", and the save carries the count agreed to.
function StorageTab({ s, lastClip, set, reask, reasked }) {
  const [asking, setAsking] = useState(null);
  const [clipList, setClipList] = useState(null);
  const clips = useRef(null);
  const readClips = () =>
    invoke_command('list_clips').then(
      (list) => {
        clips.current = list;
        setClipList(list);
        return list;
      },
      () => clips.current,
    );
  // A tab closed while the clips were read is a page gone away too: nothing can be asked any more.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    readClips();
    return () => {
      shown.current = false;
    };
  }, []);

  const open = asking !== null;
  useEffect(() => {
    if (!open) return undefined;
    const off = listen_event('state-changed', () => {
      readClips();
    });
    return () => {
      off.then((f) => f(), () => {});
    };
  }, [open]);

  // The group as it stands now, with the changes this tab has just handed over: two changes made in
  // quick succession (a limit typed, then the switch clicked) are judged together, as they are saved.
  const latest = useRef(s);
  latest.current = s;
  const guarded = (key) => async (value, leavingNow = false) => {
    const list = leavingNow ? clips.current : await readClips();
    const next = { ...latest.current, [key]: value };
    const store = () => {
      latest.current = next;
      return set(key)(value);
    };
    const leaving = leavingNow || !shown.current;
    if (list === null) {
      if (!next.auto_cleanup) return store();
      return show_toast('Não foi possível conferir os clipes da pasta; a mudança não foi salva.');
    }
    const gone = cleanup_preview(list, next, lastClip);
    if (gone.count === 0) return store();
    if (leaving) {
      return show_toast(`Mudança não salva: a limpeza automática excluiria ${clips_text(gone.count)} (${gb_text(gone.bytes)}).`);
    }
    setAsking({ key, value });
  };

  // The program refused a confirmed change because more would go now: the question again.
  useEffect(() => {
    if (!reask) return;
    reasked();
    guarded(reask.key)(reask.value);
  }, [reask]);

  const next = asking ? { ...s, [asking.key]: asking.value } : null;
  const gone = asking ? cleanup_preview(clipList ?? [], next, lastClip) : null;
  return (
    <div className="card rows">
      <SettingRow title="Pasta dos clipes" hint="Onde os clipes salvos ficam, organizados por jogo">
        <FolderField value={s.clips_dir} title="Escolha a pasta dos clipes" onChange={set('clips_dir')} />
      </SettingRow>
      <SettingRow title="Pasta do buffer" hint="Arquivos temporários do replay buffer. Prefira um SSD rápido">
        <FolderField value={s.temp_dir} title="Escolha a pasta do buffer" onChange={set('temp_dir')} />
      </SettingRow>
      <SettingRow
        title="Limite de armazenamento (GB)"
        hint="Tamanho máximo da pasta de clipes quando a limpeza automática está ligada"
      >
        <NumberField value={s.max_gb} min={1} max={10000} onChange={guarded('max_gb')} onFocus={readClips} />
      </SettingRow>
      <SettingRow title="Limpeza automática" hint="Exclui os clipes mais antigos quando a pasta passa do limite">
        <ToggleSwitch checked={s.auto_cleanup} onChange={guarded('auto_cleanup')} />
      </SettingRow>
      <SettingRow title="Proteger favoritos" hint="Clipes marcados com estrela nunca são excluídos pela limpeza">
        <ToggleSwitch checked={s.protect_favorites} onChange={guarded('protect_favorites')} />
      </SettingRow>
      {asking ? (
        <ConfirmDialog
          title="Excluir clipes agora?"
          confirm={`Excluir ${clips_text(gone.count)} e salvar`}
          onCancel={() => setAsking(null)}
          onConfirm={() => {
            setAsking(null);
            set(asking.key)(asking.value, { cleanup: { count: gone.count, key: asking.key, value: asking.value } });
          }}
        >
          Com o limite de <b>{group_digits(next.max_gb)} GB</b> e a limpeza automática ligada,{' '}
          <b>
            {clips_text(gone.count)} ({gb_text(gone.bytes)})
          </b>{' '}
          {gone.count === 1 ? 'será excluído' : 'serão excluídos'} agora, dos mais antigos para os mais novos.
        </ConfirmDialog>
      ) : null}
    </div>
  );
}

function HotkeysTab({ keys, errors, set }) {
  return (
    <>
      <div className="card rows">
        {HOTKEY_ROWS.map(([key, title]) => (
          <SettingRow key={key} title={title} hint="Clique e pressione a combinação; Backspace limpa">
            <HotkeyInput value={keys[key]} onChange={set(key)} />
          </SettingRow>
        ))}
      </div>
      {errors.map((text, i) => (
        <div key={i} className="notice err">
          {text}
        </div>
      ))}
    </>
  );
}

function GeneralTab({ g, set }) {
  return (
    <div className="card rows">
      <SwitchRow title="Iniciar com o Windows" hint="Inicia minimizado na bandeja" checked={g.autostart} onChange={set('autostart')}>
        <AutostartStatus wanted={g.autostart} />
      </SwitchRow>
      {GENERAL_ROWS.map(([key, title, hint]) => (
        <SettingRow key={key} title={title} hint={hint}>
          <ToggleSwitch checked={g[key]} onChange={set(key)} />
        </SettingRow>
      ))}
    </div>
  );
}

export function SettingsPage({ settings, runtime, stats, update, reask, reasked }) {
  const [tab, setTab] = useState('recording');
  // The setter of one key of one group: a copy of the settings with only that key changed; `extra`
  // travels with the edit to its save (a cleanup agreed to).
  const setter = (group) => (key) => (value, extra) =>
    update((s) => ({ ...s, [group]: { ...s[group], [key]: value } }), typeof extra === 'object' ? extra : undefined);
  useEffect(() => {
    if (reask) setTab('storage');
  }, [reask]);

  let content;
  switch (tab) {
    case 'audio':
      content = <AudioTab r={settings.recording} set={setter('recording')} />;
      break;
    case 'storage':
      content = (
        <StorageTab
          s={settings.storage}
          lastClip={runtime.last_clip}
          set={setter('storage')}
          reask={reask}
          reasked={reasked}
        />
      );
      break;
    case 'hotkeys':
      content = <HotkeysTab keys={settings.hotkeys} errors={runtime.hotkey_errors} set={setter('hotkeys')} />;
      break;
    case 'general':
      content = <GeneralTab g={settings.general} set={setter('general')} />;
      break;
    default:
      content = <RecordingTab r={settings.recording} stats={stats} set={setter('recording')} />;
  }

  return (
    <>
      <div className="page-head">
        <div>
          <h1>Ajustes</h1>
          <div className="sub">Tudo é salvo automaticamente.</div>
        </div>
      </div>
      <div className="tabs" role="tablist">
        {SETTINGS_TABS.map(([id, label, icon]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={id === tab}
            className={id === tab ? 'active' : undefined}
            onClick={() => setTab(id)}
          >
            <Icon name={icon} size={16} />
            <span>{label}</span>
          </button>
        ))}
      </div>
      {content}
    </>
  );
}
