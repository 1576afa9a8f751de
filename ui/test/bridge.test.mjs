// The page's side of the window's bridge, away from the browser: a stand-in for the web view carries
// the calls; answers reach only the document that asked, whatever their call id.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

const sent = [];
let receive = null;
globalThis.window = {
  location: { search: '' },
  chrome: {
    webview: {
      postMessage: (message) => sent.push(message),
      addEventListener: (kind, handler) => {
        if (kind === 'message') receive = handler;
      },
    },
  },
};
const { invoke_command } = await import('../src/bridge.js');

const settled = (promise) =>
  Promise.race([
    promise.then(
      (value) => ({ value }),
      (error) => ({ error }),
    ),
    new Promise((resolve) => setTimeout(() => resolve('pending'), 20)),
  ]);

describe('window bridge', () => {
  it('takes an answer only when it carries this page load', async () => {
    const first = invoke_command('get_runtime');
    const second = invoke_command('get_settings', { x: 1 });
    assert.equal(sent.length, 2);
    const [a, b] = sent;
    assert.equal(a.cmd, 'get_runtime');
    assert.equal(b.args, '{"x":1}');
    assert.equal(typeof a.load, 'string');
    assert.ok(a.load.length > 0);
    assert.equal(a.load, b.load, 'one mark per document');

    // Answers meant for the document before a reload: same ids, another mark, or none at all.
    receive({ data: { id: a.id, load: 'an-earlier-page', ok: true, data: 'stale' } });
    receive({ data: { id: b.id, ok: false, data: 'stale' } });
    assert.equal(await settled(first), 'pending');
    assert.equal(await settled(second), 'pending');

    receive({ data: { id: a.id, load: a.load, ok: true, data: { fresh: true } } });
    receive({ data: { id: b.id, load: b.load, ok: false, data: 'Falhou.' } });
    assert.deepEqual(await settled(first), { value: { fresh: true } });
    assert.deepEqual(await settled(second), { error: 'Falhou.' });
  });
});
