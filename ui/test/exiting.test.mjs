// The page while the program finishes its saves before it ends: once get_runtime says "exiting", the
// page says why the program is still there, and it learns it from the event that follows the change.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { programAndBrowser, startProgram, until } from './harness.mjs';

const env = programAndBrowser(before, after);
const FINISHING = 'O Mirevolt está terminando de salvar os clipes antes de sair…';

describe('the program ending', () => {
  it('says that the program is finishing its saves while it ends', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const page = await env.browser.context.newPage();
    // The exit's state, given to the page's own get_runtime as the program gives it during the exit.
    let exiting = false;
    await page.route('**/invoke/get_runtime', async (route) => {
      const res = await route.fetch();
      const body = await res.json();
      await route.fulfill({ response: res, json: exiting ? { ...body, exiting: true } : body });
    });
    await page.goto(env.program.url);
    await until('the page', async () => (await page.locator('.rail').count()) > 0);
    assert.equal(await page.locator('.notice.exiting').count(), 0);

    exiting = true;
    // Any change of the program's state is followed by "state-changed", after which the page reads it again.
    assert.equal((await env.program.invoke('trigger_action', { action: 'toggle_mic' })).status, 200);
    await until('the notice', async () => (await page.textContent('.notice.exiting').catch(() => null)) === FINISHING);
    await page.close();
  });

  it('drops the finishing notice once the program has ended, leaving only that it does not answer', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const program = await startProgram();
    try {
      const page = await env.browser.context.newPage();
      // Saying "exiting" while the program answers; once it is gone the call fails as the page's own would.
      await page.route('**/invoke/get_runtime', async (route) => {
        const res = await route.fetch().catch(() => null);
        if (!res) return route.abort('connectionrefused');
        await route.fulfill({ response: res, json: { ...(await res.json()), exiting: true } });
      });
      await page.goto(program.url);
      await until('the notice', async () => (await page.textContent('.notice.exiting').catch(() => null)) === FINISHING);

      await program.stop({ keep: true });
      await until('the program seen gone', async () => (await page.locator('.not-answering').count()) === 1, 15000);
      assert.equal(await page.textContent('.not-answering'), 'O Mirevolt não está respondendo.');
      assert.equal(await page.locator('.notice.exiting').count(), 0);
      await page.close();
    } finally {
      await program.stop();
    }
  });
});
