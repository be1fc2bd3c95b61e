// The chapter list, the editor's layout, the proposal queue's order and the
// outline page of a long book, as an author sees them in chromium at
// 1280×720 and 1440×900: one word count per chapter, a click on a title
// opens it, nothing covers what the author reads or clicks, dependants
// listed after what they need, and outline rows drawn as they come into view.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, startBrowser, startCore } from './harness.mjs';
import { eventually, makeBook, openChapter, openWorkbench, waitForToast } from './workbench_support.mjs';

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

const box = (locator) => locator.boundingBox();
const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

describe('chapter list', () => {
  it('shows the editor’s count, opens a chapter from anywhere on its title and renames only from ✎ or a double-click', async () => {
    // Punctuation runs, Latin words and digits: the non-blank count (25)
    // differs from the "N 字" count.
    const text = '他说：“走。” hello world\n第二行 ok 123';
    const long = '第二章 一个很长很长的章节标题会被截断显示但悬停可见全文';
    await makeBook(core, '目录之书', [['第一章', text], [long, '']]);
    const { page } = await openWorkbench(browser, core, '目录之书');
    const row = page.getByTestId('chapter-row').filter({ hasText: '第一章' });
    const rowCount = () => row.locator('.qn-chapter-words').textContent();
    await openChapter(page, '第一章');
    const editorCount = page.getByTestId('word-count');
    assert.equal(await rowCount(), await editorCount.innerText());
    assert.equal(await rowCount(), '12 字');
    // A save answers a row; the list takes its count by the same rule.
    await page.getByLabel('正文').press('End');
    await page.getByLabel('正文').pressSequentially(' 再写，more');
    await eventually(async () => (await rowCount()) === '15 字' && (await editorCount.innerText()) === '15 字');
    // Today's words by the same rule (the chapter was written today from nothing): 15, not its 32 non-blank characters.
    await eventually(async () => /今日 \+15 字/.test(await page.getByTestId('book-totals').innerText()));

    // The long title: cut on screen, whole in its tooltip, never covered.
    const other = page.getByTestId('chapter-row').filter({ hasText: '第二章' });
    const title = other.locator('.qn-chapter-title');
    assert.match(await title.getAttribute('title'), new RegExp(`^${long}`));
    const before = await box(title);
    await other.hover();
    const actions = other.locator('.qn-row-actions');
    await actions.getByTitle('重命名本章').waitFor({ state: 'visible' });
    const hovered = await box(title);
    assert.deepEqual(hovered, before, 'hovering moves or narrows the title');
    assert.ok(!overlaps(hovered, await box(actions)), 'the hover buttons cover the title');

    // A click in the middle of the title opens the chapter, no rename box.
    await page.mouse.click(hovered.x + hovered.width / 2, hovered.y + hovered.height / 2);
    await eventually(async () => (await page.getByLabel('章节标题').inputValue()) === long);
    assert.equal(await page.locator('.qn-rename').count(), 0);
    assert.match(await other.getAttribute('class'), /qn-selected/);
    await shot(page, 'chapter-list-selected');
    await title.dblclick();
    await page.locator('.qn-rename').waitFor();
    await page.locator('.qn-rename').press('Escape');
    await actions.getByTitle('重命名本章').click();
    await page.locator('.qn-rename').waitFor();
    await page.close();
  });
});

describe('editor layout', () => {
  for (const [width, height] of [
    [1280, 720],
    [1440, 900],
  ]) {
    it(`leaves the text most of the window and covers nothing at ${width}×${height}`, async () => {
      for (const w of ['血腥', '暴力', '诈骗', '赌博']) {
        await core.invoke('upsert_sensitive_word', { word: { word: w, category: '通用', enabled: true } });
      }
      const title = `版面之书${width}`;
      const { ids, projectId } = await makeBook(core, title, [['第一章', '一场血腥的暴力，诈骗与赌博。\n'.repeat(40)]]);
      await core.invoke('create_snapshot', { snap: { project_id: projectId, chapter_id: ids[0], label: '手动快照', content: '旧文' } });
      const { page } = await openWorkbench(browser, core, title);
      await page.setViewportSize({ width, height });
      const area = await openChapter(page, '第一章');
      await page.getByRole('button', { name: /敏感词命中 \d+ 处/ }).waitFor();

      // The header is one line, and the text takes most of the window.
      const meta = await box(page.locator('.qn-editor-meta'));
      assert.ok(meta.height < 40, `the header wraps (${meta.height} px high)`);
      const text = await box(area);
      assert.ok(text.height >= height * 0.5, `the text area is ${text.height} px of ${height}`);

      // The find bar stays above the text and inside the editor column.
      await area.click();
      await page.keyboard.press('Control+f');
      const find = await box(page.locator('.qn-findbar'));
      const column = await box(page.locator('.qn-wb-center'));
      const textNow = await box(area);
      assert.ok(find.y + find.height <= textNow.y + 1, 'the find bar covers the text');
      assert.ok(find.x >= column.x && find.x + find.width <= column.x + column.width + 1, 'the find bar leaves the column');
      await shot(page, `editor-find-${width}x${height}`);
      await page.keyboard.press('Escape');

      // Version history links stay on one line.
      await page.locator('summary', { hasText: '版本历史' }).click();
      const view = await box(page.getByTestId('snapshot-row').getByRole('button', { name: '查看' }));
      assert.ok(view.height < 26, `"查看" wraps (${view.height} px high)`);

      // A toast leaves the finalise button visible.
      await area.click();
      await page.keyboard.press('Control+s');
      await waitForToast(page, '已保存');
      const toast = await box(page.locator('.qn-toast').first());
      assert.ok(!overlaps(toast, await box(page.getByRole('button', { name: '定稿本章' }))), 'a toast covers 定稿本章');
      await shot(page, `editor-${width}x${height}`);

      // The outline folds into a line at a short window and opens on click.
      if (height < 800) {
        await page.locator('.qn-outline-folded').click();
        await page.getByPlaceholder('例：主角发现密信，决定连夜出城；途中遭伏击，暴露了隐藏实力…').waitFor();
        await page.getByRole('button', { name: '收起细纲' }).click();
        await page.locator('.qn-outline-folded').waitFor();
      }
      await page.close();
    });
  }
});

describe('the smallest window', () => {
  it('gives the text 30 字 a line at 1080×680 with a widened list: the side columns narrow and fold first', async () => {
    await core.invoke('kv_set', { key: 'room_prefs', value: JSON.stringify({ listWidth: 480, fontSize: 17 }) });
    await makeBook(core, '窄窗之书', [['第一章', '夜色如墨，林晚独行。'.repeat(80)]]);
    const { page } = await openWorkbench(browser, core, '窄窗之书');
    const area = await openChapter(page, '第一章');
    const charsPerLine = () =>
      area.evaluate((el) => {
        const st = getComputedStyle(el);
        return (el.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight)) / parseFloat(st.fontSize);
      });
    const column = page.locator('.qn-wb-center');
    const finalise = page.getByRole('button', { name: '定稿本章' });
    const style = page.getByRole('complementary', { name: 'AI 生成' }).locator('select').first();
    const nothingCut = async (label) => {
      const [col, fin, look] = [await box(column), await box(finalise), await box(page.getByRole('button', { name: '排版' }))];
      assert.ok(fin.x >= col.x && fin.x + fin.width <= col.x + col.width + 1, `${label}: 定稿本章 leaves the editor column`);
      if (await style.isVisible()) assert.ok(!overlaps(look, await box(style)), `${label}: 排版 covers the style selector`);
    };
    for (const [width, height] of [
      [1440, 900],
      [1280, 720],
      [1080, 680],
    ]) {
      await page.setViewportSize({ width, height });
      await eventually(async () => (await charsPerLine()) >= 30);
      await nothingCut(`${width}×${height}`);
      await shot(page, `editor-narrow-${width}x${height}`);
    }
    // At the smallest the chapter list has folded to its rail; opened, the panel folds instead.
    await page.getByRole('button', { name: '展开章节列表' }).click();
    await page.getByRole('button', { name: '展开 AI 面板' }).waitFor();
    await page.getByTestId('chapter-row').first().waitFor();
    assert.ok((await charsPerLine()) >= 30);
    await nothingCut('list opened');
    // The remembered width is kept for a larger window.
    await page.setViewportSize({ width: 1920, height: 1080 });
    await eventually(async () => Math.round((await box(page.locator('.qn-wb-left'))).width) === 480);
    await page.close();
  });
});

describe('proposal queue', () => {
  it('lists a new character above the relationship that needs it, each naming its chapter', async () => {
    const { ids, projectId } = await makeBook(core, '提案之书', [['渡口相遇', '林月登场。']]);
    const make = (type, label, summary, change) =>
      core.invoke('create_proposal', {
        proposal: { project_id: projectId, target_type: type, target_label: label, change_summary: summary, proposed_change: change, source_chapter_id: ids[0] },
      });
    const first = await make('new_character', '林月', '新角色林月登场', { name: '林月' });
    // The second is made in a later millisecond than the first (the queue orders by time).
    await eventually(async () => Date.now() > Number(first?.created_at ?? 0));
    await make('relationship', '林月 ↔ 无名', '初识', { relation_update: { character_a_id: 'new:林月', character_b_id: 'new:无名', relation_type: '同门' } });
    const { page } = await openWorkbench(browser, core, '提案之书');
    await page.getByRole('tab', { name: /提案/ }).click();
    const rows = page.getByTestId('proposal-row');
    await rows.nth(1).waitFor();
    assert.match(await rows.nth(0).innerText(), /林月：新角色林月登场/);
    assert.match(await rows.nth(1).innerText(), /初识/);
    assert.match(await rows.nth(0).innerText(), /来自第1章《渡口相遇》/);
    await shot(page, 'proposal-queue');
    await page.close();
  });
});

describe('outline page', () => {
  it('draws the rows in view with their outlines, and the rest as they are scrolled to', async () => {
    const project = await core.invoke('create_project', { title: '长纲之书' });
    const volume = await core.invoke('create_volume', { projectId: project.id, title: '第一卷', seqNo: 1 });
    const n = 130;
    for (let i = 1; i <= n; i++) {
      const c = await core.invoke('create_chapter', { projectId: project.id, title: `第${i}章`, seqNo: i, volumeId: volume.id });
      await core.invoke('update_chapter', { chapter: { id: c.id, outline: `细纲${i}：主角行至第${i}处` } });
    }
    const { page } = await openWorkbench(browser, core, '长纲之书');
    await page.goto(`${core.origin}/#/outline`);
    const rows = page.getByTestId('outline-chapter');
    await rows.first().filter({ hasText: '细纲1：主角行至第1处' }).waitFor();
    const drawn = await rows.count();
    assert.ok(drawn > 0 && drawn < n, `${drawn} of ${n} rows drawn at once`);
    // Scrolled to the end, the last rows come with their outlines.
    await page.locator('.qn-main').evaluate((el) => (el.scrollTop = el.scrollHeight));
    await rows.filter({ hasText: `细纲${n}：主角行至第${n}处` }).waitFor();
    // A rename from the page still works on a row drawn late.
    await rows.filter({ hasText: `第${n}章` }).getByTitle('重命名本章').click();
    const field = rows.getByLabel('章节标题');
    await field.fill('终章');
    await field.press('Enter');
    await rows.filter({ hasText: '终章' }).filter({ hasText: `细纲${n}` }).waitFor();
    await shot(page, 'outline-long-book');
    await page.close();
  });
});

