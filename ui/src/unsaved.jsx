import { NOT_ANSWERING } from './errors.js';

// Edits the program has not stored stay marked until a save stores them or the person undoes them:
// a toast alone is gone after a few seconds while the page goes on showing the edit.
export function UnsavedNotice({ reason, onRetry, onUndo }) {
  const away = reason === NOT_ANSWERING;
  return (
    <div className="notice err unsaved" role="alert">
      <span>
        {away
          ? 'Alterações ainda não salvas: elas são enviadas quando o Mirevolt voltar a responder.'
          : `Alterações não salvas: ${reason}`}
      </span>
      <span className="unsaved-actions">
        {/* Undoing reads the stored settings again, which only an answering program can give. */}
        {away ? null : (
          <>
            <button type="button" onClick={onRetry}>
              Tentar de novo
            </button>
            <button type="button" onClick={onUndo}>
              Desfazer
            </button>
          </>
        )}
      </span>
    </div>
  );
}
