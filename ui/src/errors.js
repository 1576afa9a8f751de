// What a person reads of a refused command. The program's own sentences pass as they are; anything
// else (an argument decoder's message, a transport failure, a text meant for the log) becomes the
// caller's Portuguese sentence, and the detail goes to the console.
import { show_toast } from './toast.js';

export const SAVE_REFUSED = 'Não foi possível salvar os ajustes.';
export const COMMAND_REFUSED = 'Não foi possível concluir o comando.';
export const NOT_ANSWERING = 'O Mirevolt não está respondendo.';
// The start of the program's refusal of a save whose cleanup would now delete more than was agreed.
export const CLEANUP_GREW = 'A limpeza automática excluiria agora mais clipes do que o confirmado';

// A call that never reached the program (it is closed, or restarting).
export class UnreachableError extends Error {}

// Words of the texts written for developers; looked for before the first ": ", so that a sentence
// of the program that quotes a system message after its colon still passes.
const DEVELOPER_WORDS =
  /\b(invalid|missing|expected|unknown|unexpected|failed|not found|command|args?|key|field|type)\b|^(comando|argumentos?|estado) /i;

export function is_person_text(text) {
  if (typeof text !== 'string') return false;
  const t = text.trim();
  if (t === '' || t.includes('`') || !/^\p{Lu}/u.test(t)) return false;
  const colon = t.indexOf(': ');
  return !DEVELOPER_WORDS.test(colon < 0 ? t : t.slice(0, colon));
}

// The text to show for a failure of `what` (a command name, for the log).
export function refusal_text(error, fallback, what) {
  if (error instanceof UnreachableError) return NOT_ANSWERING;
  if (is_person_text(error)) return error.trim();
  console.error(`${what} refused:`, error);
  return fallback;
}

export function toast_refusal(error, fallback, what) {
  show_toast(refusal_text(error, fallback, what));
}
