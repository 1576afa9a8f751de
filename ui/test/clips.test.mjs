// The clips page, the clip editor and the share dialog in Chromium against the Linux program, on small
// clips made with FFmpeg's test sources in the program's temporary clips folder.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { SHOTS, personDoubleClick, programAndBrowser, startProgram, startRelay, until } from './harness.mjs';

const env = programAndBrowser(before, after);

// A clip of 160x90 (3 s unless `seconds` says otherwise) with a mix track and two stems, titled as MP4
// keeps titles, dated `age` seconds ago; `size` and `noise` make one that is slow to compress, `clips`
// puts it in another program's folder, `titles` gives other audio tracks.
const TITLES = ['Mix', 'Jogo — doom.exe', 'Microfone'];
function makeClip(game, name, age, seconds = 3, { size = '160x90', noise = false, clips = env.program.clips, titles = TITLES } = {}) {
  const dir = join(clips, game);
  mkdirSync(dir, { recursive: true });
  const path = join(dir, `${name}.mp4`);
  const tone = (f) => ['-f', 'lavfi', '-i', `sine=frequency=${f}:duration=${seconds}`];
  const made = spawnSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc=size=${size}:rate=30:duration=${seconds}`,
    ...titles.flatMap((_, i) => tone(440 + 220 * i)),
    ...(noise ? ['-vf', 'noise=alls=60:allf=t'] : []),
    '-map', '0', ...titles.flatMap((_, i) => ['-map', String(i + 1)]),
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '64k',
    ...titles.flatMap((title, i) => [`-metadata:s:a:${i}`, `handler_name=${title}`]),
    path,
  ]);
  assert.equal(made.status, 0, String(made.stderr));
  const when = Date.now() / 1000 - age;
  utimesSync(path, when, when);
  return path;
}

async function openClips() {
  const page = await env.browser.context.newPage();
  await page.goto(`${env.program.url}#clips`);
  await page.waitForSelector('.clip-grid .card.clip');
  return page;
}

const names = (page) => page.$$eval('.clip-name', (els) => els.map((e) => e.textContent));
const tabs = (page) => page.$$eval('.tabs button', (els) => els.map((e) => e.textContent));
const toastText = (page) => page.$eval('.toast.show', (e) => e.textContent).catch(() => null);

describe('clips page', () => {
  it('lists the clips newest first with their thumbnails; a favourite survives a reload; tabs beyond two categories', async (t) => {
    if (env.skip) return t.skip(env.skip);
    // An empty folder: the empty state with the save key, a count of 0 and 0 KB.
    const page = await env.browser.context.newPage();
    await page.goto(`${env.program.url}#clips`);
    await page.waitForSelector('.card.empty');
    assert.equal(await page.textContent('.card.empty .t'), 'Nenhum clipe ainda');
    assert.equal(await page.textContent('.page-head .sub'), '0 clipe(s) · 0 KB');
    assert.match(await page.textContent('.card.empty .keycap.sm'), /^(F\d+|—)$/);

    makeClip('Doom', 'Doom_antigo', 600);
    makeClip('Doom', 'Doom_novo', 60);
    await page.reload();
    await page.waitForSelector('.clip-grid .card.clip');
    assert.deepEqual(await names(page), ['Doom_novo', 'Doom_antigo']);
    assert.match(await page.textContent('.page-head .sub'), /^2 clipe\(s\) · \d+ KB$/);
    // Every card gets its thumbnail, a file the page can load.
    const urls = await until('both thumbnails', async () => {
      const bg = await page.$$eval('.clip-thumb', (els) => els.map((e) => e.style.backgroundImage));
      return bg.every((b) => b.includes('/file?')) && bg;
    });
    for (const url of urls) {
      const src = /url\("(.*)"\)/.exec(url)[1];
      const type = await page.evaluate(async (u) => (await fetch(u)).headers.get('content-type'), src);
      assert.match(type, /image\/jpeg/);
    }
    assert.ok(existsSync(join(env.program.clips, '.thumbs')));
    // One game and no favourite: two categories, no tabs.
    assert.equal(await page.$('.tabs'), null);

    await page.click('.card.clip:nth-child(2) .clip-fav');
    await until('the star on', () => page.$('.card.clip:nth-child(2) .clip-fav.on'));
    assert.equal(await toastText(page), 'Adicionado aos favoritos');
    assert.deepEqual(await tabs(page), ['Todos', '★ Favoritos', 'Doom']);
    await page.click('.tabs button:has-text("★ Favoritos")');
    assert.deepEqual(await names(page), ['Doom_antigo']);

    await page.reload();
    await page.waitForSelector('.clip-grid .card.clip');
    assert.equal(await page.getAttribute('.card.clip:nth-child(2) .clip-fav', 'aria-pressed'), 'true');
    assert.equal(await page.getAttribute('.card.clip:nth-child(1) .clip-fav', 'aria-pressed'), 'false');

    // Unmarking the last favourite while its tab is chosen returns to "Todos" without the tab.
    await page.click('.tabs button:has-text("★ Favoritos")');
    await page.click('.card.clip:nth-child(1) .clip-fav');
    await until('back on all clips', async () => (await names(page)).length === 2);
    assert.equal(await toastText(page), 'Removido dos favoritos');
    assert.equal(await page.$('.tabs'), null);

    // Two more game folders: one tab per game.
    makeClip('Quake', 'Quake_1', 300);
    makeClip('Outro Jogo', 'Outro_1', 200);
    await page.reload();
    await until('the game tabs', async () => (await tabs(page).catch(() => [])).length === 4);
    assert.deepEqual(await tabs(page), ['Todos', 'Doom', 'Outro Jogo', 'Quake']);
    await page.click('.tabs button:has-text("Quake")');
    assert.deepEqual(await names(page), ['Quake_1']);
    await page.click('.tabs button:has-text("Todos")');
    await until('every thumbnail', async () =>
      (await page.$$eval('.clip-thumb', (els) => els.every((e) => e.style.backgroundImage.includes('/file?')))),
    );
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, 'clips.png') });
    await page.close();
  });

  it('marks a favourite once for a double click, and shows on its star what the program holds', async (t) => {
    if (env.skip) return t.skip(env.skip);
    // Two games: the category tabs stand from the start, so that the first favourite moves nothing.
    makeClip('Estrela', 'Estrela_1', 5000);
    makeClip('Cometa', 'Cometa_1', 5001);
    const stored = async () => (await env.program.invoke('list_clips')).body.find((c) => c.name === 'Estrela_1').favorite;
    const page = await openClips();
    const star = page.locator('.card.clip:has-text("Estrela_1") .clip-fav');
    const sent = [];
    page.on('request', (req) => req.url().includes('/invoke/toggle_favorite') && sent.push(req));
    // While `hold` is set, each toggle is done by the program at once and its answer held back until
    // released, the latest first: answers of two toggles can come back in either order.
    let hold = false;
    const held = [];
    await page.route((url) => url.pathname === '/invoke/toggle_favorite', async (route) => {
      if (!hold) return route.fallback();
      const answer = await route.fetch();
      await new Promise((resolve) => held.push(resolve));
      await route.fulfill({ response: answer });
    });
    const cases = [
      // [case, answers held, the clicks, the star afterwards]
      ['a double click whose first click is answered at once', false, async () => {
        const box = await star.boundingBox();
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.down();
        await page.mouse.up();
        await until('the first answer', async () => (await star.getAttribute('aria-pressed')) === 'true');
        await page.mouse.down({ clickCount: 2 });
        await page.mouse.up({ clickCount: 2 });
      }, 'true'],
      ['a double click', true, () => star.dblclick(), 'false'],
      ['a second click while the first is answered', true, async () => {
        await star.click();
        await until('the first toggle done', () => held.length === 1);
        await page.waitForTimeout(700);
        await star.click();
      }, 'true'],
    ];
    for (const [name, holding, clicks, after] of cases) {
      sent.length = 0;
      hold = holding;
      await clicks();
      await page.waitForTimeout(1000);
      while (held.length > 0) held.pop()();
      await page.waitForTimeout(1000);
      assert.equal(await star.getAttribute('aria-pressed'), String(await stored()), `${name}: the star shows what is stored`);
      assert.equal(sent.length, 1, `${name}: one toggle`);
      assert.equal(await star.getAttribute('aria-pressed'), after, name);
    }
    await page.close();
    for (const game of ['Estrela', 'Cometa']) rmSync(join(env.program.clips, game), { recursive: true, force: true });
  });

  it('opens no clip for a double click on a star that brings the category tabs in or takes them away', async (t) => {
    if (env.skip) return t.skip(env.skip);
    // One game, so that the first favourite brings the tabs in and the last one takes them away: the
    // grid moves under the pointer between the two clicks. A program of its own, whose folder holds no
    // other game; one clip's save left the mark of its incomplete sound.
    const program = await startProgram();
    try {
      const first = makeClip('Solo', 'Solo_1', 101, 1, { clips: program.clips, titles: ['Mix'] });
      const second = join(program.clips, 'Solo', 'Solo_2.mp4');
      copyFileSync(first, second);
      utimesSync(second, Date.now() / 1000 - 102, Date.now() / 1000 - 102);
      mkdirSync(join(program.clips, '.incomplete-sound'));
      writeFileSync(join(program.clips, '.incomplete-sound', 'Solo~_Solo_2.mp4'), '');
      const page = await env.browser.context.newPage();
      await page.goto(`${program.url}#clips`);
      await page.waitForSelector('.clip-grid .card.clip');
      const stored = async () => (await program.invoke('list_clips')).body.find((c) => c.name === 'Solo_2').favorite;
      const star = page.locator('.card.clip:has-text("Solo_2") .clip-fav');
      const sent = [];
      page.on('request', (req) => req.url().includes('/invoke/toggle_favorite') && sent.push(req));
      const cases = [
        // [case, the star afterwards, tabs afterwards]
        ['the first favourite', 'true', true],
        ['the last favourite undone', 'false', false],
      ];
      for (const [name, after, tabs] of cases) {
        sent.length = 0;
        const box = await star.boundingBox();
        const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.up();
        // The second press of the double click once the grid has moved: on what now lies under the pointer.
        await until(`${name}: the tabs`, async () => ((await page.$('.tabs')) !== null) === tabs);
        const under = await page.evaluate(([px, py]) => {
          const e = document.elementFromPoint(px, py);
          return e?.closest('.clip-thumb, .clip-actions button, .clip-fav')?.className ?? e?.className ?? null;
        }, [x, y]);
        if (!tabs) assert.equal(under, 'clip-thumb', `${name}: the pointer is over a card after the move`);
        await page.mouse.down({ clickCount: 2 });
        await page.mouse.up({ clickCount: 2 });
        await page.waitForTimeout(400);
        assert.equal(await page.locator('.editor').count(), 0, `${name}: no editor opened (the pointer on ${under})`);
        assert.equal(sent.length, 1, `${name}: one toggle`);
        assert.equal(await star.getAttribute('aria-pressed'), after, name);
        assert.equal(String(await stored()), after, `${name}: what is stored`);
      }
      // The clip whose save said "som incompleto" says so on its card, and only that one.
      const marks = await page.$$eval('.card.clip', (cards) =>
        cards.map((c) => [c.querySelector('.clip-name').textContent, c.querySelector('.clip-warn')?.textContent ?? null]),
      );
      assert.deepEqual(marks, [['Solo_1', null], ['Solo_2', 'som incompleto']]);
      // A single click on a card still opens it.
      await page.click('.card.clip:has-text("Solo_2") .clip-thumb');
      await page.waitForSelector('.editor');
      await page.close();
    } finally {
      await program.stop();
    }
  });
});

describe('clip editor and share dialog', () => {
  it('cuts a selection chosen with the handles and prepares it at 10 MB with progress', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const page = await openClips();
    const before = await names(page);
    await page.click(`.card.clip:has-text("Doom_novo") .clip-thumb`);
    await page.waitForSelector('.ed-facts b:has-text("Qualidade:")');
    assert.match(await page.textContent('.ed-facts'), /90p, 30 FPS/);
    // The mix is not a lane: two stems, the first coloured as the game.
    const labels = await page.$$eval('.ed-label.track', (els) => els.map((e) => [e.querySelector('b').textContent, e.title]));
    assert.deepEqual(labels, [['Jogo', 'Jogo — doom.exe'], ['Microfone', 'Microfone']]);
    assert.equal(await page.isDisabled('button:has-text("Salvar corte")'), true);
    // The previews become ready: both stems play through the page.
    await until('the previews', async () => (await page.textContent('.ed-foot')) === '', 30000);

    const lanes = await page.locator('.ed-lanes').boundingBox();
    const drag = async (handle, fraction) => {
      const box = await page.locator(`.ed-handle.${handle}`).boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(lanes.x + lanes.width * fraction, box.y + box.height / 2, { steps: 5 });
      await page.mouse.up();
    };
    await drag('l', 1 / 3);
    await drag('r', 2 / 3);
    const selection = await page.textContent('.ed-panel dd:last-of-type');
    assert.equal(selection, '0:01 – 0:02 (1.0 s)');
    // The playhead followed the pointer to where the right handle was let go.
    assert.match(await page.textContent('.ed-time'), /^0:0[12] \/ 0:03$/);
    await page.screenshot({ path: join(SHOTS, 'editor.png') });

    // Keys typed on a volume slider move the slider only: no playback, no seek.
    const time = await page.textContent('.ed-time');
    await page.focus('.ed-label.track:has-text("Microfone") input');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Space');
    assert.equal(await page.getAttribute('.ed-label.track:has-text("Microfone") input', 'title'), '95%');
    assert.equal(await page.textContent('.icon-btn.play'), '▶');
    assert.equal(await page.textContent('.ed-time'), time);
    // Away from the inputs Space plays from the selection start, and play stops at the selection end.
    await page.locator('.ed-label.track:has-text("Microfone") input').blur();
    await page.keyboard.press('Space');
    await until('playback to start', async () => (await page.textContent('.icon-btn.play')) === '❚❚');
    await until('playback to stop at the selection end', async () => (await page.textContent('.icon-btn.play')) === '▶', 10000);
    assert.match(await page.textContent('.ed-time'), /^0:02 \/ 0:03$/);

    const trims = [];
    page.on('request', (req) => req.url().includes('/invoke/clip_trim') && trims.push(JSON.parse(req.postData())));

    await page.click('button:has-text("Salvar corte")');
    await until('the cut toast', async () => /^Corte salvo: Doom_novo_corte.*\.mp4$/.test((await toastText(page)) ?? ''), 30000);
    assert.ok(readdirSync(join(env.program.clips, 'Doom')).some((f) => /^Doom_novo_corte.*\.mp4$/.test(f)));
    // Every track's volume goes with the cut, the mix included and left at 1.
    assert.equal(trims.length, 1);
    assert.deepEqual(trims[0].volumes, [1, 1, 0.95]);
    assert.deepEqual(trims[0].titles, ['Mix', 'Jogo — doom.exe', 'Microfone']);
    assert.equal(trims[0].tracks, 3);
    await until('the cut in the list', async () => (await names(page)).length === before.length + 1);
    assert.ok((await names(page)).some((n) => n.startsWith('Doom_novo_corte')));
    // The new cut arrived at the top of the list; the editor stays on its clip and selection.
    assert.equal(await page.textContent('.ed-panel dd:first-of-type'), 'Doom_novo');
    assert.equal(await page.textContent('.ed-panel dd:last-of-type'), '0:01 – 0:02 (1.0 s)');

    await page.click('button:has-text("Compartilhar clipe")');
    await page.waitForSelector('.modal.share h3:has-text("Compartilhar no…")');
    await page.screenshot({ path: join(SHOTS, 'share-pick.png') });
    // Every percentage the progress box shows, as it shows it.
    await page.evaluate(() => {
      window.sharePercents = [];
      new MutationObserver(() => {
        const text = document.querySelector('.share-box .t')?.textContent ?? '';
        const m = /Preparando o arquivo… (\d+)%/.exec(text);
        if (m) window.sharePercents.push(Number(m[1]));
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.click('button:has-text("Continuar")');
    assert.equal(await page.textContent('.seg button.active'), '10 MB');
    await page.waitForSelector('.drag-zone', { timeout: 60000 });
    const percents = await page.evaluate(() => window.sharePercents);
    assert.equal(percents[0], 0);
    assert.equal(Math.max(...percents), 100, `progress seen: ${percents}`);
    // A clip not named as the program names its own shares under its name and a mark of its place.
    assert.match(await page.textContent('.drag-badge'), /^\s*Doom_novo~[0-9a-f]{16}_(?!corte).*\.mp4$/);
    assert.equal(await page.textContent('.drag-zone .t'), 'Arraste o vídeo para o Discord');
    await page.screenshot({ path: join(SHOTS, 'share.png') });

    // Dragging the card hands the exported file to the shell's drag-out.
    await page.dispatchEvent('.drag-zone', 'dragstart');
    await until('the drag out', () => /drag out: .*\.share/.test(env.program.stderr()));
    // Going back drops the result; another size from "Original" copies the video.
    await page.click('.modal-head .icon-btn:has-text("‹")');
    await page.waitForSelector('.share-targets');
    // A click right after a step is taken for the second half of a double click: a person pauses first.
    await page.waitForTimeout(600);
    await page.click('.modal-back', { position: { x: 5, y: 5 } });
    assert.equal(await page.$('.modal.share'), null);
    // Stepping moves to the next clip of the shown list.
    await page.click('.ed-top .icon-btn[title="Próximo clipe"]');
    await until('the next clip', async () => (await page.textContent('.ed-panel dd:first-of-type').catch(() => '')) === 'Outro_1');
    await page.keyboard.press('Escape');
    assert.equal(await page.$('.editor'), null);
    await page.close();
  });

  it('keeps the kind of each of five tracks whole beside its apps, at 1180x760 and 800x600', async (t) => {
    if (env.skip) return t.skip(env.skip);
    makeClip('Cinco', 'Cinco_faixas', 30, 3, {
      titles: ['Mix', 'Jogo — doom.exe', 'Chat — discord.exe', 'Mídia — spotify.exe, chrome.exe', 'Auxiliar — notes.exe', 'Microfone'],
    });
    const page = await openClips();
    await page.click('.card.clip:has-text("Cinco_faixas") .clip-thumb');
    await page.waitForSelector('.ed-facts b:has-text("Qualidade:")');
    for (const [suffix, size] of [['-1180', { width: 1180, height: 760 }], ['-800', { width: 800, height: 600 }]]) {
      await page.setViewportSize(size);
      await page.waitForTimeout(150);
      const kinds = await page.$$eval('.ed-label.track b', (els) => els.map((b) => [b.textContent, b.scrollWidth > b.clientWidth]));
      assert.deepEqual(kinds.map(([k]) => k), ['Jogo', 'Chat', 'Mídia', 'Auxiliar', 'Microfone']);
      for (const [kind, cut] of kinds) assert.ok(!cut, `${size.width}: ${kind} is cut`);
      // The kind and its apps stay inside their label.
      const outside = await page.$$eval('.ed-label.track', (els) =>
        els.filter((el) => [...el.querySelectorAll('b, .ed-tname')].some((t) => t.getBoundingClientRect().right > el.getBoundingClientRect().right)).length,
      );
      assert.equal(outside, 0, `${size.width}: a label's text runs out of it`);
      await page.screenshot({ path: join(SHOTS, `editor-five-tracks${suffix}.png`) });
    }
    await page.setViewportSize({ width: 1180, height: 760 });
    await page.keyboard.press('Escape');
    await page.close();
  });

  it('keeps the ruler and the clock clear of the playhead at the start, wide and narrow', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const page = await openClips();
    await page.click('.card.clip:has-text("Doom_antigo") .clip-thumb');
    await page.waitForSelector('.ed-facts b:has-text("Qualidade:")');
    for (const [suffix, size] of [['', { width: 1180, height: 760 }], ['-820', { width: 820, height: 760 }]]) {
      await page.setViewportSize(size);
      await page.waitForTimeout(150);
      assert.equal(await page.textContent('.ed-time'), '0:00 / 0:03');
      const geometry = await page.evaluate(() => {
        const rect = (el) => el.getBoundingClientRect();
        const head = getComputedStyle(document.querySelector('.ed-playhead'), '::before');
        const playhead = rect(document.querySelector('.ed-playhead'));
        // The head is a triangle drawn by its borders, centred on the line.
        const half = parseFloat(head.borderLeftWidth);
        const range = document.createRange();
        range.selectNodeContents(document.querySelector('.ed-time'));
        return {
          headLeft: playhead.left + playhead.width / 2 - half,
          headRight: playhead.left + playhead.width / 2 + half,
          firstLabel: rect(document.querySelector('.ed-ruler span')).left,
          clockRight: range.getBoundingClientRect().right,
        };
      });
      assert.ok(geometry.firstLabel >= geometry.headRight, `${size.width}: 0:00 begins at ${geometry.firstLabel}, the playhead ends at ${geometry.headRight}`);
      assert.ok(geometry.clockRight <= geometry.headLeft, `${size.width}: the clock ends at ${geometry.clockRight}, the playhead begins at ${geometry.headLeft}`);
      await page.screenshot({ path: join(SHOTS, `editor-start${suffix}.png`) });
    }
    await page.setViewportSize({ width: 1180, height: 760 });
    await page.keyboard.press('Escape');
    await page.close();
  });

  it('says that a clip it cannot read cannot be read, and offers neither cut nor share', async (t) => {
    if (env.skip) return t.skip(env.skip);
    // A clip cut short (as when the machine went down while it was written): its index never came.
    const whole = makeClip('Quebrado', 'Inteiro', 100);
    const broken = join(env.program.clips, 'Quebrado', 'Cortado.mp4');
    writeFileSync(broken, readFileSync(whole).subarray(0, 4096));
    const page = await openClips();
    await page.click('.card.clip:has-text("Cortado") .clip-thumb');
    await page.waitForSelector('.ed-unreadable');
    assert.equal(await page.textContent('.ed-unreadable'), 'Não foi possível ler este clipe.');
    assert.equal(await page.isDisabled('button:has-text("Compartilhar clipe")'), true);
    assert.equal(await page.isDisabled('button:has-text("Salvar corte")'), true);
    const shown = await page.innerText('.editor');
    for (const wrong of ['0p, 0 FPS', '0×0', '0:00 / 0:00', 'Preparando as faixas']) assert.ok(!shown.includes(wrong), wrong);
    assert.equal(await page.$('video'), null);
    assert.equal(await page.$('.ed-sel'), null, 'no selection to drag');
    // Both buttons look unavailable too.
    for (const name of ['Compartilhar clipe', 'Salvar corte']) {
      assert.ok(Number(await page.$eval(`button:has-text("${name}")`, (b) => getComputedStyle(b).opacity)) < 1, name);
    }
    await page.screenshot({ path: join(SHOTS, 'editor-unreadable.png') });

    // Stepping to a readable clip brings the player and the share button back.
    await page.click('.ed-top .icon-btn[title="Próximo clipe"]');
    await until('the readable clip', async () => (await page.textContent('.ed-facts').catch(() => '')).includes('90p, 30 FPS'));
    assert.equal(await page.$('.ed-unreadable'), null);
    assert.equal(await page.isDisabled('button:has-text("Compartilhar clipe")'), false);
    await page.keyboard.press('Escape');
    await page.close();
  });

  it('keeps the share dialog open through a double click on "Compartilhar clipe" and on "Continuar" and a click on the backdrop while it prepares the file', async (t) => {
    if (env.skip) return t.skip(env.skip);
    makeClip('Doom', 'Para_compartilhar', 2);
    const page = await openClips();
    await page.click('.card.clip:has-text("Para_compartilhar") .clip-thumb');
    await page.waitForSelector('.ed-facts b:has-text("Qualidade:")');
    // The export is held at the program's door until the backdrop was clicked: it is surely running then.
    let release;
    const held = new Promise((r) => (release = r));
    const shares = [];
    await page.route(
      (url) => url.pathname === '/invoke/clip_share',
      async (route) => {
        shares.push(route.request().postData());
        await held;
        await route.fallback();
      },
    );
    // The second click of the double click lands on the backdrop of the dialog the first one opened,
    // handled well after half a second, as on a busy machine.
    await personDoubleClick(page, page.locator('button:has-text("Compartilhar clipe")'), { handledLate: 600 });
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.modal.share').count(), 1, 'the double click that opened the dialog left it open');
    await page.waitForSelector('.modal.share h3:has-text("Compartilhar no…")');
    await page.dblclick('button:has-text("Continuar")');
    await page.waitForTimeout(300);
    assert.equal(await page.textContent('.modal.share h3'), 'Compartilhar no Discord', 'the double click left the dialog open');
    await until('the export asked for', () => shares.length === 1);
    await page.waitForSelector('.share-box .t:has-text("Preparando o arquivo…")');
    await page.waitForTimeout(600);
    await page.mouse.click(5, 5);
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.modal.share').count(), 1, 'a backdrop click while the export runs leaves the dialog');
    release();
    await page.waitForSelector('.drag-zone', { timeout: 60000 });
    assert.equal(shares.length, 1, 'one export');
    // Done, the backdrop closes it as before.
    await page.mouse.click(5, 5);
    await until('the dialog closed', async () => (await page.locator('.modal.share').count()) === 0);
    await page.keyboard.press('Escape');
    await page.close();
  });

  it('keeps a long game name clear of the star, the ruler label clear of the playhead at 0:15, and moves the handles by keyboard', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const game = 'Um Jogo Com Um Nome De Pasta Comprido Demais Para Caber No Cartão';
    makeClip(game, 'Longo', 1, 20);
    const page = await openClips();
    const card = page.locator('.card.clip', { hasText: 'Longo' });
    await until('the card', async () => (await card.count()) === 1);
    const tag = await card.evaluate((el) => {
      const name = el.querySelector('.clip-game');
      return {
        right: name.getBoundingClientRect().right,
        star: el.querySelector('.clip-fav').getBoundingClientRect().left,
        cut: name.scrollWidth > name.clientWidth,
        title: name.title,
      };
    });
    assert.ok(tag.right <= tag.star, `the game name ends at ${tag.right}, the star begins at ${tag.star}`);
    assert.ok(tag.cut, 'so long a name is cut short on the card');
    assert.equal(tag.title, game, 'its whole name on hover');
    await card.screenshot({ path: join(SHOTS, 'clip-card-long-game.png') });

    await card.locator('.clip-thumb').click();
    await page.waitForSelector('.ed-facts b:has-text("Qualidade:")');
    await until('the player', async () => (await page.$eval('video', (v) => v.readyState).catch(() => 0)) >= 1);
    for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+ArrowRight');
    await until('0:15', async () => (await page.textContent('.ed-time')) === '0:15 / 0:20');
    const overlap = await page.evaluate(() => {
      const playhead = document.querySelector('.ed-playhead').getBoundingClientRect();
      const head = getComputedStyle(document.querySelector('.ed-playhead'), '::before');
      const half = parseFloat(head.borderLeftWidth);
      const headBox = {
        left: playhead.left + playhead.width / 2 - half,
        right: playhead.left + playhead.width / 2 + half,
        top: playhead.top + parseFloat(head.top),
        bottom: playhead.top + parseFloat(head.top) + parseFloat(head.borderTopWidth),
      };
      const label = [...document.querySelectorAll('.ed-ruler span')].find((s) => s.textContent === '0:15');
      const range = document.createRange();
      range.selectNodeContents(label);
      const text = range.getBoundingClientRect();
      const crosses = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      return { head: headBox, label: { left: text.left, right: text.right, top: text.top, bottom: text.bottom }, crosses: crosses(headBox, text) };
    });
    assert.ok(!overlap.crosses, `the playhead's head ${JSON.stringify(overlap.head)} covers the label ${JSON.stringify(overlap.label)}`);
    await page.screenshot({ path: join(SHOTS, 'editor-0-15.png') });

    // Tab from the share button reaches the start handle, then the end handle; arrows move them.
    await page.focus('.ed-actions .primary');
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
    for (let i = 0; i < 10 && (await focused()) !== 'Início do corte'; i++) await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Início do corte');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Fim do corte');
    await page.keyboard.press('Shift+ArrowLeft');
    await until('the selection', async () => (await page.textContent('.ed-panel dd:last-of-type')) === '0:02 – 0:15 (13.0 s)');
    assert.equal(await page.isDisabled('button:has-text("Salvar corte")'), false);
    await page.screenshot({ path: join(SHOTS, 'editor-handle-focus.png') });
    await page.keyboard.press('Escape');
    await page.close();
  });
});

describe('the share dialog and the editor by keyboard, and exports that are stopped', () => {
  // A clip slow to compress, made once for the tests of this group and copied in under each one's name:
  // 15 s of noisy 720p whose 10 MB export, at 60 frames a second, has 900 frames to encode.
  let heavy = null;
  const heavyClip = (name) => {
    if (!heavy) {
      heavy = mkdtempSync(join(tmpdir(), 'mirevolt-ui-heavy-'));
      makeClip('', 'pesado', 0, 15, { size: '1280x720', noise: true, clips: heavy });
    }
    const dir = join(env.program.clips, name);
    mkdirSync(dir, { recursive: true });
    const path = join(dir, `${name}.mp4`);
    copyFileSync(join(heavy, 'pesado.mp4'), path);
    const when = Date.now() / 1000 - 5;
    utimesSync(path, when, when);
  };
  after(() => heavy && rmSync(heavy, { recursive: true, force: true }));
  // This test's clip's files in ".share"; earlier tests left their own there.
  const shareFiles = () =>
    existsSync(join(env.program.clips, '.share')) ? readdirSync(join(env.program.clips, '.share')).filter((f) => f.startsWith('Pesado')) : [];
  const cancelled = () => (env.program.log().match(/compartilhar cancelado \(/g) ?? []).length;
  const focusedText = (page) => page.evaluate(() => document.activeElement?.textContent ?? null);
  const inDialog = (page) => page.evaluate(() => document.activeElement?.closest('.modal.share') !== null);

  it('presses a focused button with Space, keeps the keyboard in the dialog, and stops an export its dialog no longer wants', async (t) => {
    if (env.skip) return t.skip(env.skip);
    heavyClip('Pesado');
    const page = await openClips();
    await page.click('.card.clip:has-text("Pesado") .clip-thumb');
    await page.waitForSelector('.ed-facts b:has-text("Qualidade:")');

    // Space on a focused button presses that button; it does not play.
    await page.focus('.ed-buttons .icon-btn[title="Silenciar"]');
    await page.keyboard.press('Space');
    assert.equal(await page.$eval('.ed-buttons .icon-btn:first-child', (b) => b.title), 'Ativar som');
    await page.waitForTimeout(300);
    assert.equal(await page.textContent('.icon-btn.play'), '▶');
    await page.keyboard.press('Space');
    assert.equal(await page.$eval('.ed-buttons .icon-btn:first-child', (b) => b.title), 'Silenciar');

    // The dialog takes the focus; Tab and Shift+Tab go round inside it; Escape closes it while idle and
    // hands the focus back to the editor's button.
    await page.focus('.ed-actions .primary');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.modal.share h3:has-text("Compartilhar no…")');
    assert.equal(await focusedText(page), 'Continuar');
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      assert.ok(await inDialog(page), `${key}: the focus left the dialog for ${await focusedText(page)}`);
    }
    await page.keyboard.press('Tab');
    assert.equal(await focusedText(page), 'Continuar');
    await page.screenshot({ path: join(SHOTS, 'share-focus.png') });
    await page.keyboard.press('Escape');
    await until('the dialog closed', async () => (await page.locator('.modal.share').count()) === 0);
    assert.equal(await page.locator('.editor').count(), 1, 'the editor stays');
    assert.equal(await focusedText(page), 'Compartilhar clipe');

    // By keyboard again: the export starts at 10 MB with the focus on the chosen size.
    const shares = [];
    page.on('request', (req) => req.url().includes('/invoke/clip_share') && shares.push([req.url().replace(/.*\/invoke\//, ''), JSON.parse(req.postData())]));
    await page.keyboard.press('Enter');
    await page.waitForSelector('.modal.share h3:has-text("Compartilhar no…")');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.share-box .t:has-text("Preparando o arquivo…")');
    assert.equal(await focusedText(page), '10 MB');
    const percent = async () => Number(/(\d+)%/.exec(await page.textContent('.share-box .t').catch(() => '')) ?.[1] ?? -1);
    await until('the export under way', async () => (await percent()) > 0, 60000);
    const partial = shareFiles().filter((f) => f.endsWith('.part.mp4'));
    assert.equal(partial.length, 1, `a partial file: ${shareFiles()}`);

    // "Original" chosen during the export replaces it: the first is stopped and leaves no file.
    const before = cancelled();
    await page.waitForTimeout(600);
    await page.click('.seg button:has-text("Original")');
    await page.waitForSelector('.drag-zone', { timeout: 60000 });
    assert.match(await page.textContent('.drag-badge'), /Pesado~[0-9a-f]{16}_original\.mp4$/);
    await until('the first export stopped', () => cancelled() === before + 1);
    assert.equal(shareFiles().length, 1, shareFiles().join());
    assert.match(shareFiles()[0], /^Pesado~[0-9a-f]{16}_original\.mp4$/);
    const [first, second] = shares.filter(([name]) => name === 'clip_share').map(([, a]) => a);
    assert.equal(first.targetMb, 10);
    assert.equal(second.targetMb, 0);
    assert.notEqual(first.run, second.run);
    assert.deepEqual(shares.filter(([name]) => name === 'clip_share_stop').map(([, a]) => a), [{ run: first.run }]);

    // A 10 MB export closed with ✕ stops: its partial file goes and no file is made.
    await page.waitForTimeout(600);
    await page.click('.seg button:has-text("10 MB")');
    await until('the second export under way', async () => (await percent()) > 0, 60000);
    await page.click('.modal-head .icon-btn[title="Fechar (Esc)"]');
    await until('the second export stopped', () => cancelled() === before + 2, 20000);
    await until('no partial file', () => !shareFiles().some((f) => f.endsWith('.part.mp4')));
    await page.waitForTimeout(2000);
    assert.equal(shareFiles().length, 1, shareFiles().join());
    assert.match(shareFiles()[0], /^Pesado~[0-9a-f]{16}_original\.mp4$/);
    await page.keyboard.press('Escape');
    await page.close();
  });

  it('stops an export when the page is reloaded, leaving neither the file nor its partial one', async (t) => {
    if (env.skip) return t.skip(env.skip);
    heavyClip('Recarga');
    const files = () =>
      existsSync(join(env.program.clips, '.share')) ? readdirSync(join(env.program.clips, '.share')).filter((f) => f.startsWith('Recarga')) : [];
    const page = await openClips();
    await page.click('.card.clip:has-text("Recarga") .clip-thumb');
    await page.waitForSelector('.ed-facts b:has-text("Qualidade:")');
    await page.focus('.ed-actions .primary');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.modal.share h3:has-text("Compartilhar no…")');
    await page.keyboard.press('Enter');
    const percent = async () => Number(/(\d+)%/.exec(await page.textContent('.share-box .t').catch(() => '')) ?.[1] ?? -1);
    await until('the export under way', async () => (await percent()) > 0 && files().some((f) => f.endsWith('.part.mp4')), 60000);
    const before = cancelled();

    await page.reload();
    await page.waitForSelector('.clip-grid .card.clip');
    await until('the export stopped', () => cancelled() === before + 1, 20000);
    await until('no partial file', () => !files().some((f) => f.includes('.part')));
    // Long enough for a run left going to have finished its file.
    await page.waitForTimeout(3000);
    assert.deepEqual(files().filter((f) => f.endsWith('.mp4')), []);
    await page.close();
  });

  it('shows over the editor that the program is not answering, and asks again for the track previews once it is back', async (t) => {
    if (env.skip) return t.skip(env.skip);
    const relay = await startRelay();
    const first = await startProgram();
    let second = null;
    let third = null;
    try {
      makeClip('Doom', 'Volta', 10, 3, { clips: first.clips });
      makeClip('Doom', 'Outra', 20, 3, { clips: first.clips });
      relay.point(first);
      const page = await env.browser.context.newPage();
      // The previews' question is held until the program has gone, then fails as a call that cannot
      // reach it; later questions go through.
      let holdTracks = true;
      let heldTracks = null;
      await page.route((url) => url.pathname === '/invoke/clip_tracks', async (route) => {
        if (!holdTracks) return route.fallback();
        holdTracks = false;
        heldTracks = route;
      });
      await page.goto(`${relay.url}#clips`);
      await page.waitForSelector('.clip-grid .card.clip');
      await page.click('.card.clip:has-text("Volta") .clip-thumb');
      await page.waitForSelector('.ed-facts b:has-text("Qualidade:")');
      await until('the previews asked for', () => heldTracks !== null);
      await first.stop({ keep: true });
      await heldTracks.abort();
      const banner = page.locator('.editor .not-answering');
      await until('the banner in the editor', async () => (await banner.count()) === 1, 15000);
      assert.equal(await banner.textContent(), 'O Mirevolt não está respondendo.');
      // Drawn on top: the point at its middle is the banner's.
      const onTop = await banner.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      });
      assert.ok(onTop, 'the banner is covered');
      assert.equal(await page.textContent('.ed-foot'), 'Preparando as faixas de áudio para a prévia…');
      await page.screenshot({ path: join(SHOTS, 'editor-not-answering.png') });

      second = await startProgram({ dir: first.dir });
      relay.point(second);
      await until('the banner gone', async () => (await banner.count()) === 0, 15000);
      await until('the previews ready', async () => (await page.textContent('.ed-foot')) === '', 30000);

      // A clip opened while the program is away is read once it is back.
      await second.stop({ keep: true });
      await until('the banner again', async () => (await banner.count()) === 1, 15000);
      await page.click('.ed-top .icon-btn[title="Próximo clipe"]');
      await page.waitForSelector('.ed-unreadable');
      third = await startProgram({ dir: first.dir });
      relay.point(third);
      await until('the clip read', async () => (await page.textContent('.ed-facts').catch(() => '')).includes('90p, 30 FPS'), 15000);
      assert.equal(await page.textContent('.ed-panel dd:first-of-type'), 'Outra');
      assert.equal(await page.locator('.ed-unreadable').count(), 0);
      await page.keyboard.press('Escape');
      await page.close();
    } finally {
      relay.point(null);
      await relay.close();
      await (third ?? second ?? first).stop();
    }
  });
});
