import { invoke_command } from '../bridge.js';
import { COMMAND_REFUSED, toast_refusal } from '../errors.js';
import { format_countdown, format_duration } from '../format.js';
import { Icon } from '../icons.jsx';
import { ToggleSwitch } from '../widgets.jsx';
import { TIMELINE_BARS, last_clip_card, status_pill } from './home_model.js';

function Binding({ value }) {
  return <span className="kbd">{value || '—'}</span>;
}

function StatCard({ icon, label, value, hint, warn = false }) {
  return (
    <div className="card stat">
      <div className="stat-icon">
        <Icon name={icon} />
      </div>
      <div>
        <div className="label">{label}</div>
        <div className={warn ? 'value warn' : 'value'}>{value}</div>
        <div className="hint">{hint}</div>
      </div>
    </div>
  );
}

function QuickSwitch({ icon, title, children, checked, action }) {
  return (
    <div className="card toggle-card">
      <div className="stat-icon">
        <Icon name={icon} />
      </div>
      <div className="toggle-text">
        <div className="toggle-title">{title}</div>
        <small>{children}</small>
      </div>
      <ToggleSwitch
        checked={checked}
        onChange={() =>
          invoke_command('trigger_action', { action }).catch((e) => toast_refusal(e, COMMAND_REFUSED, 'trigger_action'))
        }
      />
    </div>
  );
}

export function HomePage({ settings, runtime, stats }) {
  const game = runtime.current_game;
  const rec = settings.recording;
  const keys = settings.hotkeys;
  const [pillText, pillClass] = status_pill(runtime);
  const lastClip = last_clip_card(runtime);
  const capturing = runtime.capture_active || runtime.manual_recording;

  return (
    <>
      <section className="hero">
        <div className="hero-top">
          <div>
            <div className="eyebrow">{game ? 'Jogando agora' : 'Nenhum jogo aberto'}</div>
            <div className={game ? 'hero-game' : 'hero-game idle'}>{game ? game.name : 'Abra um jogo para começar'}</div>
            <span className={pillClass ? `pill ${pillClass}` : 'pill'}>{pillText}</span>
          </div>
          <div className="hero-save">
            <div className="eyebrow">Salvar clipe</div>
            <div className="keycap">{keys.save_clip || '—'}</div>
          </div>
        </div>
        <div
          className={runtime.capture_active ? 'timeline live' : 'timeline'}
          aria-label={`Replay buffer de ${format_duration(rec.clip_seconds)}`}
        >
          <div className="tl-bars">
            {TIMELINE_BARS.map((h, i) => (
              <span key={i} style={{ height: `${h}%` }} />
            ))}
            <span className="tl-now" />
          </div>
          <div className="tl-axis">
            <span>
              <b>{format_countdown(rec.clip_seconds)}</b> · {format_duration(rec.clip_seconds)} de replay
            </span>
            <span>
              {rec.resolution === 'native' ? 'Original' : rec.resolution} · {rec.fps} FPS · {rec.codec.toUpperCase()}
            </span>
            <b>agora</b>
          </div>
        </div>
      </section>

      <h2>Controles rápidos</h2>
      <div className="toggles">
        <QuickSwitch icon="record" title="Replay buffer" checked={runtime.buffer_enabled} action="toggle_buffer">
          Atalho <Binding value={keys.toggle_buffer} />
        </QuickSwitch>
        <QuickSwitch icon="mic" title="Microfone nos clipes" checked={runtime.mic_in_recording} action="toggle_mic">
          Atalho <Binding value={keys.toggle_mic} />
        </QuickSwitch>
        <QuickSwitch icon="film" title="Gravação manual" checked={runtime.manual_recording} action="toggle_recording">
          {capturing ? 'Sem limite de tempo' : 'Precisa do replay buffer ativo'} · Atalho{' '}
          <Binding value={keys.toggle_recording} />
        </QuickSwitch>
      </div>

      <h2>Consumo do Mirevolt</h2>
      <div className="grid">
        <StatCard
          icon="cpu"
          label="CPU"
          value={stats ? `${stats.cpu_percent.toFixed(1)}%` : '—'}
          hint="Serviço em segundo plano"
        />
        <StatCard
          icon="ram"
          label="Memória"
          value={stats ? `${stats.ram_mb.toFixed(0)} MB` : '—'}
          hint="Sem contar esta janela"
        />
        <StatCard
          icon="disk"
          label="Disco livre"
          value={stats ? `${stats.disk_free_gb.toFixed(0)} GB` : '—'}
          hint={stats ? `de ${stats.disk_total_gb.toFixed(0)} GB na pasta de clipes` : ''}
        />
        <StatCard icon="film" label="Último clipe" value={lastClip.value} hint={lastClip.hint} warn={lastClip.warn} />
      </div>
    </>
  );
}
