import { FolderField, HotkeyInput, OptionSelect, SettingRow, ToggleSwitch } from '../widgets.jsx';

const FPS_OPTIONS = [
  [24, '24 FPS'],
  [30, '30 FPS'],
  [60, '60 FPS'],
  [120, '120 FPS'],
];
const CODEC_OPTIONS = [
  ['h264', 'H.264'],
  ['hevc', 'H.265 / HEVC'],
  ['av1', 'AV1'],
];

const HOTKEY_ROWS = [
  ['save_clip', 'Salvar clipe'],
  ['toggle_recording', 'Iniciar/parar gravação manual'],
  ['toggle_mic', 'Microfone na gravação'],
  ['toggle_buffer', 'Ativar/desativar replay buffer'],
];

const GENERAL_ROWS = [
  ['close_to_tray', 'Fechar para a bandeja', 'Fechar a janela libera a interface da memória e mantém os serviços'],
  ['notifications', 'Notificações', null],
  [
    'sounds',
    'Sons de aviso',
    'Um som curto ao ligar/desligar o buffer, o microfone e a gravação, e outro ao salvar um clipe',
  ],
];

// The settings the shared form widgets edit today; the full page with its tabs arrives later.
export function SettingsPage({ settings, runtime, update }) {
  const set = (group, key) => (value) => update((s) => ({ ...s, [group]: { ...s[group], [key]: value } }));
  return (
    <>
      <div className="page-head">
        <div>
          <h1>Ajustes</h1>
          <div className="sub">Tudo é salvo automaticamente.</div>
        </div>
      </div>
      <div className="card rows">
        <SettingRow title="FPS" hint="120 FPS depende do encoder">
          <OptionSelect value={settings.recording.fps} options={FPS_OPTIONS} onChange={set('recording', 'fps')} />
        </SettingRow>
        <SettingRow title="Codec" hint="AV1 apenas em GPUs compatíveis">
          <OptionSelect value={settings.recording.codec} options={CODEC_OPTIONS} onChange={set('recording', 'codec')} />
        </SettingRow>
      </div>
      <h2>Armazenamento</h2>
      <div className="card rows">
        <SettingRow title="Pasta dos clipes" hint="Onde os clipes salvos ficam, organizados por jogo">
          <FolderField
            value={settings.storage.clips_dir}
            title="Escolha a pasta dos clipes"
            onChange={set('storage', 'clips_dir')}
          />
        </SettingRow>
      </div>
      <h2>Atalhos</h2>
      <div className="card rows">
        {HOTKEY_ROWS.map(([key, title]) => (
          <SettingRow key={key} title={title} hint="Clique e pressione a combinação; Backspace limpa">
            <HotkeyInput value={settings.hotkeys[key]} onChange={set('hotkeys', key)} />
          </SettingRow>
        ))}
      </div>
      {runtime.hotkey_errors.map((text, i) => (
        <div key={i} className="notice err">
          {text}
        </div>
      ))}
      <h2>Sistema</h2>
      <div className="card rows">
        {GENERAL_ROWS.map(([key, title, hint]) => (
          <SettingRow key={key} title={title} hint={hint}>
            <ToggleSwitch checked={settings.general[key]} onChange={set('general', key)} />
          </SettingRow>
        ))}
      </div>
    </>
  );
}
