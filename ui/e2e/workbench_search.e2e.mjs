// Finding things in a long book, as an author does it in chromium: the
// search drawer (Ctrl+Shift+F) finds a sentence deep in a 2,000-chapter book
// and opens the chapter with it selected; the chapter list's filter jumps to a
// chapter by number; a replace across the book is previewed, applied to every
// chapter (the open one included) and undone in one step.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shot, shotSizes, sqlite, startBrowser, startCore } from './harness.mjs';
import { chapterText, confirmDialog, eventually, makeBook, openChapter, openWorkbench } from './workbench_support.mjs';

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

const SENTENCE = '她在雪夜里找到了那封没有署名的信';

/**
 * A book of 2,000 chapters of about 1,200 characters each in 20 volumes,
 * written straight into the file by a second connection (as an older
 * program or an import would leave it); chapter 1,999 holds SENTENCE.
 */
async function largeBook(title) {
  const project = await core.invoke('create_project', { title });
  const pid = project.id.replaceAll("'", "''");
  sqlite(
    core.dbPath,
    `WITH RECURSIVE v(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM v WHERE i < 20)
     INSERT INTO volumes (id, project_id, title, seq_no, outline, created_at, updated_at)
       SELECT 'v' || i, '${pid}', '第' || i || '卷', i, '', 0, 0 FROM v;
     WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
     INSERT INTO chapters (id, project_id, volume_id, seq_no, title, outline, key_details, content, word_count,
                           status, created_at, updated_at)
       SELECT 'c' || i, '${pid}', 'v' || ((i - 1) / 100 + 1), i, '第' || i || '章', '', '',
              replace(hex(zeroblob(150)), '00', '山风' || i || '，') || '\n' ||
              CASE WHEN i = 1999 THEN '雨停了。' || '${SENTENCE}' || '，天快亮了。' ELSE '雨停了。' END ||
              replace(hex(zeroblob(150)), '00', '水声。'),
              1000, 'draft', 0, 0
       FROM n;`,
  );
  return project.id;
}

async function selection(page) {
  return page.getByLabel('正文').evaluate((t) => ({
    start: t.selectionStart,
    end: t.selectionEnd,
    text: t.value.slice(t.selectionStart, t.selectionEnd),
  }));
}

describe('finding things in a long book', () => {
  it('finds a sentence in chapter 1,999 and opens it there; the filter jumps by number', async () => {
    await largeBook('长河之书');
    const { page, errors } = await openWorkbench(browser, core, '长河之书');
    await page.setViewportSize({ width: 1280, height: 720 });
    await page.getByTestId('chapter-row').first().waitFor();
    await openChapter(page, '第1章');

    await page.keyboard.press('Control+Shift+F');
    const drawer = page.getByTestId('search-drawer');
    await drawer.waitFor();
    // The editor's own find bar stays closed: Shift makes it the book search.
    assert.equal(await page.getByTestId('find-count').count(), 0);
    await drawer.getByTestId('search-input').fill('那封没有署名');
    const hit = drawer.getByTestId('search-hit');
    await hit.first().waitFor();
    assert.equal(await hit.count(), 1);
    assert.match(await drawer.locator('.qn-search-group-head').first().innerText(), /^第1999章\s+第20卷/);
    assert.match(await drawer.getByTestId('search-status').innerText(), /1 章中 1 处/);
    await shot(page, 'search-drawer-1280x720');
    await page.setViewportSize({ width: 1440, height: 900 });
    await shot(page, 'search-drawer-1440x900');

    await hit.first().click();
    await eventually(async () => (await page.getByLabel('章节标题').inputValue()) === '第1999章');
    await eventually(async () => (await selection(page)).text === '那封没有署名');
    const sel = await selection(page);
    const text = await page.getByLabel('正文').inputValue();
    assert.equal(sel.start, text.indexOf('那封没有署名'));
    // A key released in the text with the pointer never over it opens the
    // rewrite toolbar where it can be seen, inside the text's visible part.
    await page.getByLabel('正文').press('Shift+ArrowRight');
    const toolbar = await page.getByTestId('selection-toolbar').boundingBox();
    const room = await page.getByTestId('text-scroll').boundingBox();
    assert.ok(toolbar && toolbar.y >= room.y && toolbar.y <= room.y + room.height && toolbar.x >= room.x - 130, JSON.stringify({ toolbar, room }));
    await page.getByLabel('正文').press('Shift+ArrowLeft');
    // The selected row is brought into the list's view.
    const row = page.getByTestId('chapter-row').filter({ hasText: '第1999章' });
    await eventually(async () => {
      const r = await row.boundingBox();
      const body = await page.locator('.qn-chapters-body').boundingBox();
      return r && body && r.y >= body.y - 1 && r.y + r.height <= body.y + body.height + 1;
    });

    // A two-character search in every chapter stops at the hit limit, and
    // says so; Escape closes the drawer.
    await page.keyboard.press('Control+Shift+F');
    await drawer.getByTestId('search-input').fill('雨停');
    await eventually(async () => /仅列出前 300 处/.test(await drawer.getByTestId('search-status').innerText()));
    await drawer.getByTestId('search-input').press('Escape');
    await drawer.waitFor({ state: 'detached' });

    // The chapter list's filter: a number narrows the list, Enter opens it.
    const filter = page.getByTestId('chapter-filter');
    await filter.fill('1500');
    await eventually(async () => (await page.getByTestId('chapter-row').count()) === 1);
    assert.equal(await page.getByTestId('filter-note').innerText(), '筛出 1 章');
    await shot(page, 'chapter-filter-1440x900');
    await page.setViewportSize({ width: 1280, height: 720 });
    await shot(page, 'chapter-filter-1280x720');
    await filter.press('Enter');
    await eventually(async () => (await page.getByLabel('章节标题').inputValue()) === '第1500章');
    await filter.press('Escape');
    await eventually(async () => (await page.getByTestId('chapter-row').count()) > 1);

    // Only the rows in view are drawn, while the list scrolls as if all
    // 2,000 were there; the keyboard walks it: End puts the cursor on the
    // last chapter and brings it into view, Enter opens the one above.
    const drawn = await page.getByTestId('chapter-row').count();
    assert.ok(drawn > 10 && drawn < 200, `${drawn} rows drawn`);
    const list = page.getByRole('listbox', { name: '章节列表' });
    assert.ok(await list.evaluate((b) => b.scrollHeight > 2000 * 32));
    await list.focus();
    await page.keyboard.press('End');
    const lastRow = page.getByTestId('chapter-row').filter({ hasText: '第2000章' });
    await eventually(async () => (await lastRow.count()) === 1 && /qn-cursor/.test(await lastRow.getAttribute('class')));
    const inView = async (row) => {
      const r = await row.boundingBox();
      const b = await list.boundingBox();
      return r && b && r.y >= b.y - 1 && r.y + r.height <= b.y + b.height + 1;
    };
    assert.ok(await inView(lastRow));
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    await eventually(async () => (await page.getByLabel('章节标题').inputValue()) === '第1999章');
    await page.keyboard.press('Home');
    await eventually(async () => inView(page.getByTestId('chapter-row').filter({ hasText: /^第1章/ })));
    // A folded volume moves the blocks below it up, and they draw what
    // comes into view; the keyboard skips the folded chapters.
    const firstVolume = page.locator('.qn-group-toggle').filter({ hasText: /第1卷$/ });
    await firstVolume.click();
    await eventually(async () => (await page.getByTestId('chapter-row').filter({ hasText: /^第1章/ }).count()) === 0);
    await list.focus();
    await page.keyboard.press('Home');
    await eventually(async () => inView(page.getByTestId('chapter-row').filter({ hasText: /^第101章/ })));
    await firstVolume.click();
    await eventually(async () => (await page.getByTestId('chapter-row').filter({ hasText: /^第1章/ }).count()) === 1);
    assert.match(await page.getByTestId('book-totals').innerText(), /全书 .*万字/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('replaces across the book, the open chapter included, and undoes it in one step', async () => {
    const { ids } = await makeBook(core, '替换之书', [
      ['第一章', '师兄下山，师兄回头。'],
      ['第二章', '无关的一章。'],
      ['第三章', '最后一次见到师兄。'],
    ]);
    const { page, errors } = await openWorkbench(browser, core, '替换之书');
    const area = await openChapter(page, '第一章');

    await page.getByRole('button', { name: '搜索', exact: true }).click();
    const drawer = page.getByTestId('search-drawer');
    await drawer.getByTestId('search-input').fill('师兄');
    await eventually(async () => /2 章中 3 处/.test(await drawer.getByTestId('search-status').innerText()));
    await drawer.getByText('在全书中替换…').click();
    await drawer.getByTestId('replace-input').fill('师姐');
    await drawer.getByRole('button', { name: '预览替换' }).click();
    const previewList = drawer.getByTestId('replace-preview');
    await previewList.waitFor();
    assert.equal(await previewList.getByTestId('replace-chapter').count(), 2);
    assert.match(await previewList.innerText(), /2 章中的 3 处「师兄」替换为「师姐」/);
    await shot(page, 'replace-preview-1280x720');
    await drawer.getByRole('button', { name: '全部替换' }).click();
    await drawer.getByTestId('replace-done').waitFor();

    assert.equal(await chapterText(core, ids[0]), '师姐下山，师姐回头。');
    assert.equal(await chapterText(core, ids[1]), '无关的一章。');
    assert.equal(await chapterText(core, ids[2]), '最后一次见到师姐。');
    const snaps = await core.invoke('list_snapshots', { chapterId: ids[2] });
    assert.deepEqual(snaps.map((s) => [s.label, s.content]), [['全书替换前', '最后一次见到师兄。']]);
    await eventually(async () => (await area.inputValue()) === '师姐下山，师姐回头。');

    await drawer.getByRole('button', { name: '撤销替换' }).click();
    await confirmDialog(page, '撤销刚才的全书替换');
    await drawer.getByTestId('replace-done').waitFor({ state: 'detached' });
    assert.equal(await chapterText(core, ids[0]), '师兄下山，师兄回头。');
    assert.equal(await chapterText(core, ids[2]), '最后一次见到师兄。');
    // The open chapter shows the restored text and keeps saving on the new
    // revision, without a conflict.
    await eventually(async () => (await area.inputValue()) === '师兄下山，师兄回头。');
    await area.press('End');
    await area.pressSequentially('又来了。');
    await eventually(async () => (await chapterText(core, ids[0])) === '师兄下山，师兄回头。又来了。');
    assert.equal(await page.getByText('版本冲突').count(), 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('replaces only the hits left ticked in the preview', async () => {
    const { ids } = await makeBook(core, '勾选之书', [
      ['第一章', '师兄下山，师兄回头，师兄远去。'],
      ['第二章', '又见师兄。'],
      ['第三章', '师兄来信。'],
    ]);
    const { page, errors } = await openWorkbench(browser, core, '勾选之书');
    await page.getByRole('button', { name: '搜索', exact: true }).click();
    const drawer = page.getByTestId('search-drawer');
    await drawer.getByTestId('search-input').fill('师兄');
    await eventually(async () => /3 章中 5 处/.test(await drawer.getByTestId('search-status').innerText()));
    await drawer.getByText('在全书中替换…').click();
    await drawer.getByTestId('replace-input').fill('师姐');
    await drawer.getByRole('button', { name: '预览替换' }).click();
    const preview = drawer.getByTestId('replace-preview');
    await preview.waitFor();
    // Every hit is listed and ticked: the second of chapter 1 and all of chapter 2 are unticked.
    const first = preview.getByTestId('replace-chapter').nth(0);
    assert.equal(await first.getByTestId('replace-hit').count(), 3);
    await first.getByTestId('replace-hit').nth(1).getByRole('checkbox').uncheck();
    await preview.getByRole('checkbox', { name: '替换 第二章' }).uncheck();
    assert.equal(await preview.getByTestId('replace-chapter').nth(1).getByRole('checkbox').nth(1).isDisabled(), true);
    await shotSizes(page, 'replace-unticked', { settle: 150 });
    await drawer.getByRole('button', { name: '替换所选 3 处' }).click();
    await drawer.getByTestId('replace-done').waitFor();
    assert.equal(await chapterText(core, ids[0]), '师姐下山，师兄回头，师姐远去。');
    assert.equal(await chapterText(core, ids[1]), '又见师兄。');
    assert.equal(await chapterText(core, ids[2]), '师姐来信。');
    assert.equal((await core.invoke('list_snapshots', { chapterId: ids[1] })).length, 0);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('searches the characters, world and foreshadowing, and opens the entry on its page', async () => {
    const { projectId } = await makeBook(core, '设定之书', [['第一章', '']]);
    await core.invoke('upsert_character', { item: { project_id: projectId, name: '林青山', personality: '沉稳', role_type: 'protagonist' } });
    await core.invoke('upsert_world_setting', { item: { project_id: projectId, category: '地理', title: '青山镇', content: '镇外有河' } });
    const { page, errors } = await openWorkbench(browser, core, '设定之书');
    await page.keyboard.press('Control+Shift+F');
    const drawer = page.getByTestId('search-drawer');
    await drawer.getByRole('button', { name: '人物与设定' }).click();
    await drawer.getByTestId('search-input').fill('青山');
    const hits = drawer.getByTestId('bible-hit');
    await eventually(async () => (await hits.count()) === 2);
    assert.match(await hits.nth(0).innerText(), /人物[\s\S]*林青山/);
    assert.match(await hits.nth(1).innerText(), /世界观[\s\S]*青山镇/);
    await hits.nth(0).click();
    await page.getByRole('dialog').getByText('编辑：林青山').waitFor();
    assert.ok(page.url().endsWith('#/characters'));
    assert.deepEqual(errors, []);
    await page.close();
  });
});
