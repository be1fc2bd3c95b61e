// The chapter editor as an author uses it, against the real quillnest:
// autosave and switching chapters, a failing autosave that keeps the text
// and retries, find and replace-all with its snapshot, rollback with and
// without the safety snapshot, and the sensitive-word button.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, sqlite, startBrowser, startCore } from './harness.mjs';
import { chapterText, confirmDialog, dismissWelcome, eventually, makeBook, openChapter, openWorkbench, waitForToast } from './workbench_support.mjs';

let core;
let browser;

before(async () => {
  core = await startCore();
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await core?.stop();
});

describe('chapter editor', () => {
  it('writes each chapter’s text to its own chapter when switching within 600 ms, and Ctrl+S saves', async () => {
    const { ids } = await makeBook(core, '切章之书', [
      ['第一章', ''],
      ['第二章', ''],
    ]);
    const { page, errors } = await openWorkbench(browser, core, '切章之书');
    let area = await openChapter(page, '第一章');
    await area.pressSequentially('林晚推门而入。');
    // Switch at once, well inside the 600 ms.
    area = await openChapter(page, '第二章');
    await area.pressSequentially('沈砚在灯下看信。');
    await page.keyboard.press('Control+s');
    await waitForToast(page, '已保存');
    await eventually(async () => (await chapterText(core, ids[1])) === '沈砚在灯下看信。');
    assert.equal(await chapterText(core, ids[0]), '林晚推门而入。');

    await page.reload();
    await dismissWelcome(page);
    await page.getByRole('combobox', { name: '选择项目' }).selectOption({ label: '切章之书' });
    await page.getByTestId('book-title').filter({ hasText: '切章之书' }).waitFor();
    area = await openChapter(page, '第一章');
    assert.equal(await area.inputValue(), '林晚推门而入。');
    area = await openChapter(page, '第二章');
    assert.equal(await area.inputValue(), '沈砚在灯下看信。');
    await page.getByTestId('word-count').filter({ hasText: '8 字' }).waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('keeps the text and 未保存 when a write fails, tells the author once, and retries', async () => {
    const { ids } = await makeBook(core, '失败之书', [['第一章', '']]);
    const { page } = await openWorkbench(browser, core, '失败之书');
    const area = await openChapter(page, '第一章');
    sqlite(core.dbPath, "CREATE TRIGGER qn_fail BEFORE UPDATE ON chapters BEGIN SELECT RAISE(ABORT, '磁盘已满'); END;");
    // Every failure message put up is counted (a message fades after a
    // while, so the count of those on screen would not tell).
    await page.evaluate(() => {
      window.qnSaveFailures = 0;
      const isFailure = (n) => n instanceof Element && [n, ...n.querySelectorAll('.qn-toast')].some((t) => t.matches('.qn-toast') && t.textContent.includes('自动保存失败'));
      new MutationObserver((ms) => ms.forEach((m) => m.addedNodes.forEach((n) => isFailure(n) && window.qnSaveFailures++))).observe(document.body, { childList: true, subtree: true });
    });
    try {
      await area.pressSequentially('一字不丢');
      await waitForToast(page, '自动保存失败：磁盘已满');
      await page.getByText('● 未保存').waitFor();
      // The whole text is tried twice (after the pause in typing, and by the
      // retry): the second try is sent only once the first one's failure was
      // handled, so a second message would have been put up by then.
      let tries = 0;
      const triedTwice = new Promise((resolve) =>
        page.on('request', (r) => {
          if (r.url().endsWith('/api/invoke/update_chapter') && (r.postData() ?? '').includes('一字不丢，再写几个字') && ++tries === 2) resolve();
        }),
      );
      await area.pressSequentially('，再写几个字');
      await triedTwice;
      assert.equal(await page.evaluate(() => window.qnSaveFailures), 1);
      assert.equal(await area.inputValue(), '一字不丢，再写几个字');
    } finally {
      sqlite(core.dbPath, 'DROP TRIGGER qn_fail;');
    }
    // The retry after a short delay writes everything.
    await eventually(async () => (await chapterText(core, ids[0])) === '一字不丢，再写几个字', 8000);
    await page.getByText('● 未保存').waitFor({ state: 'detached' });
    await page.close();
  });

  it('replaces all with a snapshot first, then rolls back with and without the safety snapshot', async () => {
    const { ids } = await makeBook(core, '替换之书', [['第一章', '林晚看着林晚的影子。']]);
    const { page } = await openWorkbench(browser, core, '替换之书');
    const area = await openChapter(page, '第一章');
    await area.click();
    await page.keyboard.press('Control+f');
    await page.getByPlaceholder('查找（区分大小写）').fill('林晚');
    await page.getByTestId('find-count').filter({ hasText: '1/2' }).waitFor();
    await page.getByPlaceholder('替换为…').fill('沈砚');
    await page.getByRole('button', { name: '全部' }).click();
    const question = await confirmDialog(page);
    assert.match(question, /将全部 2 处「林晚」替换为「沈砚」？\n替换前会自动保存当前正文为快照。/);
    await waitForToast(page, '已替换 2 处');
    assert.equal(await area.inputValue(), '沈砚看着沈砚的影子。');
    await page.keyboard.press('Escape');

    await page.locator('summary').filter({ hasText: '版本历史' }).click();
    const rows = page.getByTestId('snapshot-row');
    await rows.filter({ hasText: '全部替换前（10 字）' }).waitFor();

    // Type, then roll back at once: the typed text is in the safety snapshot.
    await area.click();
    await page.keyboard.press('End');
    await area.pressSequentially('新');
    await rows.filter({ hasText: '全部替换前' }).getByRole('button', { name: '回滚' }).click();
    assert.match(await confirmDialog(page), /当前内容会先自动保存为一份安全快照。/);
    await eventually(async () => (await area.inputValue()) === '林晚看着林晚的影子。');
    await rows.filter({ hasText: '回滚前自动备份（11 字）' }).waitFor();
    const snaps = await core.invoke('list_snapshots', { chapterId: ids[0] });
    assert.ok(snaps.some((s) => s.content === '沈砚看着沈砚的影子。新'));
    await eventually(async () => (await chapterText(core, ids[0])) === '林晚看着林晚的影子。');

    // With the option off, the dialog says so and no snapshot is added.
    await page.getByLabel('回滚前自动备份').uncheck();
    const count = (await core.invoke('list_snapshots', { chapterId: ids[0] })).length;
    await rows.filter({ hasText: '回滚前自动备份' }).first().getByRole('button', { name: '回滚' }).click();
    assert.match(await confirmDialog(page), /已关闭「回滚前自动备份」：当前内容不会另存快照，回滚后无法一键恢复。/);
    await eventually(async () => (await area.inputValue()) === '沈砚看着沈砚的影子。新');
    assert.equal((await core.invoke('list_snapshots', { chapterId: ids[0] })).length, count);
    assert.equal(await core.invoke('kv_get', { key: 'rollback_snapshot' }), 'false');
    await shot(page, 'workbench-versions');
    await page.close();
  });

  it('warns about sensitive words and jumps from hit to hit', async () => {
    await core.invoke('upsert_sensitive_word', { word: { word: '血腥', category: '通用', enabled: true } });
    await core.invoke('upsert_sensitive_word', { word: { word: '暴力', category: '通用', enabled: true } });
    await makeBook(core, '敏感之书', [['第一章', '一场血腥的暴力。\n又见血腥。']]);
    const { page } = await openWorkbench(browser, core, '敏感之书');
    const area = await openChapter(page, '第一章');
    const button = page.getByRole('button', { name: '敏感词命中 3 处（血腥、暴力）' });
    await button.waitFor();
    assert.equal(await button.getAttribute('title'), '命中词：血腥、暴力（点击逐个跳转）');
    const selected = () => area.evaluate((el) => el.value.slice(el.selectionStart, el.selectionEnd) + '@' + el.selectionStart);
    await button.click();
    assert.equal(await selected(), '血腥@2');
    await button.click();
    assert.equal(await selected(), '暴力@5');
    await button.click();
    assert.equal(await selected(), '血腥@11');
    await page.getByTestId('selection-toolbar').waitFor();
    await page.close();
  });
});
