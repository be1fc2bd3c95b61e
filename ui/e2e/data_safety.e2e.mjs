// Nothing the author saved or typed is lost, against the real quillnest:
// - two pages on one book: the page that continues after another page
//   saved reads the chapter again first, and a save resting on an older
//   text is never applied unseen (the author chooses between the versions);
// - the program stops between keystrokes: the page says so at once, keeps
//   what is typed in the browser, and the page of the next run offers it
//   back, so every character reaches the book.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shotSizes, startBrowser, startCore } from './harness.mjs';
import { chapterText, eventually, makeBook, openChapter, openWorkbench } from './workbench_support.mjs';

let browser;

before(async () => {
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
});

/** Screenshots at the two window sizes the screens are checked at. */
/** Types at the end of the chapter text. */
async function typeAtEnd(page, area, text) {
  await area.click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

describe('two pages on one book', () => {
  let core;
  before(async () => {
    core = await startCore();
  });
  after(async () => {
    await core?.stop();
  });

  it('never loses the other page’s saved edit when the older page continues', async () => {
    const { ids } = await makeBook(core, '双页之书', [['第一章', '山门前，风起。']]);
    const [id] = ids;
    const a = await openWorkbench(browser, core, '双页之书');
    const areaA = await openChapter(a.page, '第一章');
    await typeAtEnd(a.page, areaA, 'A写的。');
    await eventually(async () => (await chapterText(core, id)) === '山门前，风起。A写的。');

    // Page B opens the book; A stops. B edits the start of the chapter.
    const b = await openWorkbench(browser, core, '双页之书');
    await a.page.getByRole('button', { name: '在此处继续' }).waitFor();
    const areaB = await openChapter(b.page, '第一章');
    await areaB.click();
    await b.page.keyboard.press('Control+Home');
    await b.page.keyboard.type('B的开头。');
    await eventually(async () => (await chapterText(core, id)) === 'B的开头。山门前，风起。A写的。');

    // A continues: its editor shows B's text before A can type.
    await a.page.getByRole('button', { name: '在此处继续' }).click();
    await a.page.getByRole('button', { name: '在此处继续' }).waitFor({ state: 'detached' });
    assert.equal(await areaA.inputValue(), 'B的开头。山门前，风起。A写的。');
    await typeAtEnd(a.page, areaA, 'A又写。');
    await eventually(async () => (await chapterText(core, id)) === 'B的开头。山门前，风起。A写的。A又写。');
    assert.deepEqual(a.errors, []);
    await a.page.close();
    await b.page.close();
  });

  it('asks the author when a save rests on text changed elsewhere, and loses neither version', async () => {
    const { ids } = await makeBook(core, '冲突之书', [['第一章', '原文。']]);
    const [id] = ids;
    const { page, errors } = await openWorkbench(browser, core, '冲突之书');
    const area = await openChapter(page, '第一章');
    const dialog = page.getByRole('dialog', { name: '章节《第一章》已在别处修改' });

    // Changed by the command line while the page shows the chapter; the
    // page's next save is refused and both versions are shown.
    const conflict = async (elsewhere, typed) => {
      await core.invoke('update_chapter', { chapter: { id, content: elsewhere } });
      await typeAtEnd(page, area, typed);
      await dialog.waitFor();
      assert.match(await dialog.getByTestId('conflict-mine').innerText(), new RegExp(typed));
      assert.equal(await dialog.getByTestId('conflict-theirs').innerText(), elsewhere);
      // Nothing was written while the author decides.
      assert.equal(await chapterText(core, id), elsewhere);
    };

    await conflict('别处改过的原文。', '此页补写。');
    await shotSizes(page, 'chapter-conflict');
    await dialog.getByRole('button', { name: '保留此页的版本' }).click();
    await eventually(async () => (await chapterText(core, id)) === '原文。此页补写。');
    assert.equal(await area.inputValue(), '原文。此页补写。');

    await conflict('命令行写入的正文。', '又补一句。');
    await dialog.getByRole('button', { name: '此页版本存为快照，采用已保存的版本' }).click();
    await dialog.waitFor({ state: 'detached' });
    await eventually(async () => (await area.inputValue()) === '命令行写入的正文。');
    assert.equal(await chapterText(core, id), '命令行写入的正文。');
    const snaps = await core.invoke('list_snapshots', { chapterId: id });
    assert.equal(snaps[0].content, '原文。此页补写。又补一句。');
    assert.match(snaps[0].label, /^冲突时此页的版本/);

    // After the choice the page saves normally again, on the newer text.
    await typeAtEnd(page, area, '续写。');
    await eventually(async () => (await chapterText(core, id)) === '命令行写入的正文。续写。');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('the page outlives the program', () => {
  it('keeps what is typed while the program is away and offers it to the next run’s page', async () => {
    const first = await startCore();
    let second = null;
    try {
      const { ids } = await makeBook(first, '断电之书', [['第一章', '']]);
      const [id] = ids;
      const { page } = await openWorkbench(browser, first, '断电之书');
      const area = await openChapter(page, '第一章');
      await typeAtEnd(page, area, '甲乙');
      await eventually(async () => (await chapterText(first, id)) === '甲乙');

      // The program dies between two keystrokes.
      await page.keyboard.type('丙');
      await first.stop({ signal: 'SIGKILL', keepData: true });
      const stoppedAt = Date.now();
      const banner = page.getByTestId('core-lost');
      await banner.waitFor({ timeout: 10000 });
      const shownAfter = Date.now() - stoppedAt;
      console.log(`banner shown ${shownAfter} ms after the program stopped`);
      assert.ok(shownAfter <= 2000, `banner after ${shownAfter} ms`);
      assert.match(await banner.innerText(), /灯芯文坊程序已停止运行/);
      await page.keyboard.type('丁戊');
      await shotSizes(page, 'core-lost');
      // Closing the page keeps the text (it is in the browser's storage).
      await page.close();

      second = await startCore({ home: first.home });
      assert.equal(second.origin, first.origin, 'the next run takes the same address');
      const next = await browser.context.newPage();
      const errors = [];
      next.on('pageerror', (e) => errors.push(String(e)));
      await next.goto(second.url);
      const offer = next.getByRole('dialog', { name: /^恢复未保存的内容/ });
      await offer.waitFor({ timeout: 20000 });
      assert.equal(await offer.getByTestId('kept-mine').innerText(), '甲乙丙丁戊');
      // Offered before anything else is written.
      assert.equal(await chapterText(second, id), '甲乙');
      await shotSizes(next, 'kept-offer');
      await offer.getByRole('button', { name: '恢复暂存的内容' }).click();
      await offer.waitFor({ state: 'detached' });
      assert.equal(await chapterText(second, id), '甲乙丙丁戊');
      // Offered once: a reload shows nothing more.
      await next.reload();
      await next.getByText('我的作品').waitFor({ timeout: 20000 });
      // The offer is drawn from the kept entries; restoring dropped them.
      const kept = await next.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('quillnest.kept.')));
      assert.deepEqual(kept, []);
      assert.equal(await next.getByRole('dialog', { name: /^恢复未保存的内容/ }).count(), 0);
      assert.deepEqual(errors, []);
      await next.close();
    } finally {
      await second?.stop();
      await first.stop();
    }
  });
});
