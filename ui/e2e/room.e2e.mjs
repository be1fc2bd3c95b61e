// The writing room against the real quillnest and the fake model service:
// a generation streams into the editor as a pending block, a consistency
// finding is located inside it, the block is accepted and the chapter then
// rolled back through its history; a rewrite waits in place of its selection; the columns fold and the look changes;
// the book, chapter, cursor, scroll and look come back after a restart.
// Screenshots (QN_SHOTS) at 1280×720 and 1440×900, light and dark.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openHome, shotSizes, startBrowser, startCore } from './harness.mjs';
import {
  chapterText,
  confirmDialog,
  dismissWelcome,
  eventually,
  makeBook,
  openChapter,
  openWorkbench,
  settledBox,
  startFakeModel,
  useFakeProvider,
} from './workbench_support.mjs';

let core;
let browser;
let fake;

before(async () => {
  fake = await startFakeModel();
  core = await startCore();
  browser = await startBrowser();
  await useFakeProvider(core, fake.url);
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await fake?.stop();
});

const finding = JSON.stringify([{ severity: 'medium', description: '灵气来源不明', location: '灵气' }]);

async function setTheme(page, label) {
  await page.getByRole('button', { name: '排版' }).click();
  await page.getByRole('radio', { name: label }).click();
  await page.getByRole('button', { name: '排版' }).click();
}

describe('writing room', () => {
  it('streams a generation into the editor, locates a finding in it, accepts it, then rolls back', async () => {
    const old = '旧的正文。'.repeat(3);
    await fake.script({
      chat: [{ openai: { content: ['青石镇的灵气', '忽然浓了。', '林晚抬头，', '望向山门。'] }, chunkDelayMs: 400 }],
      defaults: { chatText: finding },
    });
    const { projectId, ids } = await makeBook(core, '书房之书', [['第一章', old]]);
    // A world rule, so the consistency checks have something to check against.
    await core.invoke('upsert_world_setting', {
      item: { project_id: projectId, title: '灵气守恒', category: '规则', content: '灵气不会凭空产生。', current_state: '' },
    });
    const { page, errors } = await openWorkbench(browser, core, '书房之书');
    const area = await openChapter(page, '第一章');
    await page.getByRole('button', { name: '生成本章' }).click();

    // While it streams: in the editor, after the text, not yet in it.
    const block = page.getByTestId('pending-block');
    await block.filter({ hasText: '生成中' }).filter({ hasText: '青石镇的灵气' }).waitFor({ timeout: 15000 });
    assert.equal(await area.inputValue(), old);
    const order = await page.evaluate(() => {
      const a = document.querySelector('textarea[aria-label="正文"]');
      const b = document.querySelector('[data-testid="pending-block"]');
      return Boolean(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) && b.closest('[data-testid="text-scroll"]') !== null;
    });
    assert.ok(order, 'the pending block follows the text inside the editor scroll area');
    await shotSizes(page, 'room-streaming-light', { settle: 200, restore: { width: 1280, height: 720 } });

    // Done: the finding is located inside the pending text.
    await block.getByRole('button', { name: '采纳并追加' }).waitFor({ timeout: 30000 });
    assert.equal(await page.getByTestId('pending-text').innerText(), '青石镇的灵气忽然浓了。林晚抬头，望向山门。');
    const row = page.locator('.qn-warn-row').filter({ hasText: '灵气来源不明' }).first();
    await row.click();
    await page.locator('.qn-pending-mark').filter({ hasText: '灵气' }).waitFor();
    assert.equal(await page.locator('.qn-toast').filter({ hasText: '未在当前正文中找到该位置片段' }).count(), 0);
    await setTheme(page, '夜间');
    await shotSizes(page, 'room-pending-dark', { settle: 200, restore: { width: 1280, height: 720 } });
    await setTheme(page, '明亮');

    // Accepted through the apply path: stored, snapshot taken, block gone.
    await block.getByRole('button', { name: '采纳并追加' }).click();
    const joined = `${old}\n\n青石镇的灵气忽然浓了。林晚抬头，望向山门。`;
    await eventually(async () => (await area.inputValue()) === joined);
    assert.equal(await chapterText(core, ids[0]), joined);
    await block.waitFor({ state: 'detached' });

    // Undone through the history, with the changes marked in the snapshot view.
    await page.locator('summary').filter({ hasText: '版本历史' }).click();
    const snap = page.getByTestId('snapshot-row').filter({ hasText: 'AI 生成追加前' });
    await snap.getByRole('button', { name: '查看' }).click();
    await page.getByTestId('snapshot-diff').locator('ins.qn-diff-ins').filter({ hasText: '青石镇' }).waitFor();
    await shotSizes(page, 'room-history-diff', { settle: 200, restore: { width: 1280, height: 720 } });
    await page.getByRole('dialog').getByRole('button', { name: '关闭' }).click();
    await snap.getByRole('button', { name: '回滚' }).click();
    await confirmDialog(page);
    await eventually(async () => (await area.inputValue()) === old);
    assert.equal(await chapterText(core, ids[0]), old);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows a rewrite in place of its selection and applies it from there', async () => {
    await fake.script({ chat: [{ openai: { content: ['月光', '如水'] }, chunkDelayMs: 300 }], defaults: { chatText: '[]' } });
    const { ids } = await makeBook(core, '原地之书', [['第一章', '开头。月色很好。结尾。']]);
    const { page, errors } = await openWorkbench(browser, core, '原地之书');
    const area = await openChapter(page, '第一章');
    await area.evaluate((el) => {
      el.focus();
      el.setSelectionRange(3, 8);
    });
    await area.dispatchEvent('mouseup', { clientX: 400, clientY: 300 });
    const toolbar = page.getByTestId('selection-toolbar');
    await toolbar.getByRole('button', { name: '重写' }).click();
    await toolbar.getByRole('button', { name: '执行' }).click();
    const inPlace = page.getByTestId('rewrite-in-place');
    await inPlace.getByRole('button', { name: '采纳改写' }).waitFor({ timeout: 30000 });
    assert.equal(await inPlace.locator('del').innerText(), '月色很好。');
    assert.equal(await page.getByTestId('pending-rewrite').innerText(), '月光如水');
    await shotSizes(page, 'room-rewrite-in-place', { settle: 200, restore: { width: 1280, height: 720 } });
    await inPlace.getByRole('button', { name: '采纳改写' }).click();
    await eventually(async () => (await area.inputValue()) === '开头。月光如水结尾。');
    await inPlace.waitFor({ state: 'detached' });
    assert.equal(await chapterText(core, ids[0]), '开头。月光如水结尾。');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('folds and resizes the side columns, and gives the text most of the window at 1280×720', async () => {
    await makeBook(core, '宽窄之书', [['第一章', '正文。']]);
    const { page } = await openWorkbench(browser, core, '宽窄之书');
    await openChapter(page, '第一章');
    // Resized where both columns have their width (in a smaller window they give way to the text).
    await page.setViewportSize({ width: 1440, height: 900 });
    const width = () => page.getByTestId('text-scroll').evaluate((el) => el.getBoundingClientRect().width);
    const handle = page.getByRole('separator', { name: 'AI 面板宽度' });
    const box = await settledBox(handle);
    const before = await width();
    const y = box.y + Math.min(200, box.height / 2);
    await page.mouse.move(box.x + box.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 100, y, { steps: 8 });
    await page.mouse.up();
    await eventually(async () => (await width()) > before + 30);
    await page.getByRole('button', { name: '收起章节列表' }).click();
    await page.getByRole('button', { name: '收起 AI 面板' }).click();
    await page.setViewportSize({ width: 1280, height: 720 });
    const folded = await width();
    assert.ok(folded > 1280 * 0.6, `the text is ${folded} px wide of 1280`);
    await shotSizes(page, 'room-folded-light', { settle: 200, restore: { width: 1280, height: 720 } });
    // Remembered: a reload keeps both folded.
    await page.reload();
    await dismissWelcome(page);
    await page.getByRole('button', { name: '展开 AI 面板' }).waitFor();
    await page.getByRole('button', { name: '展开章节列表' }).click();
    await page.getByRole('button', { name: '展开 AI 面板' }).click();
    await page.getByTestId('chapter-row').first().waitFor();
    await page.close();
  });

  it('comes back to the book, chapter, cursor, scroll and look after a restart', async () => {
    const long = Array.from({ length: 80 }, (_, i) => `第${i + 1}段，风过竹林，夜色渐深。`).join('\n');
    const { ids } = await makeBook(core, '续写之书', [
      ['第一章', '开篇。'],
      ['第二章', long],
    ]);
    const { page } = await openWorkbench(browser, core, '续写之书');
    const area = await openChapter(page, '第二章');
    await area.evaluate((el) => {
      el.focus();
      el.setSelectionRange(40, 40);
    });
    await page.keyboard.press('ArrowRight');
    await page.getByTestId('text-scroll').evaluate((el) => (el.scrollTop = 600));
    await setTheme(page, '护眼');
    // The place and the look are written a moment after they change: wait
    // until the core holds them, not for a fixed time.
    const stored = async (key) => JSON.parse((await core.invoke('kv_get', { key })) ?? 'null');
    await eventually(async () => {
      const [session, room] = await Promise.all([stored('last_session'), stored('room_prefs')]);
      return session?.chapterId === ids[1] && session.cursor === 41 && session.scrollTop === 600 && room?.theme === 'sepia';
    });
    await page.close();

    const home = core.home;
    await core.stop({ keepData: true });
    core = await startCore({ home });
    const again = await openHome(browser, core);
    await again.page.goto(`${core.origin}/#/workspace`);
    await eventually(async () => (await again.page.getByLabel('章节标题').inputValue().catch(() => '')) === '第二章');
    const place = await again.page.evaluate(() => ({
      cursor: document.querySelector('textarea[aria-label="正文"]').selectionStart,
      scroll: document.querySelector('[data-testid="text-scroll"]').scrollTop,
      sepia: document.querySelector('.qn-workbench').classList.contains('qn-theme-sepia'),
    }));
    assert.deepEqual(place, { cursor: 41, scroll: 600, sepia: true });
    assert.equal(await chapterText(core, ids[1]), long);
    await again.page.close();
  });
});
