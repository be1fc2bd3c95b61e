// Reviewing what the model wrote while it waits in the writing room,
// against the real quillnest and the fake model service: a rewrite far down
// a long chapter waits in view and the text still scrolls; a finding is
// located in the generated text even where the saved text holds the same
// phrase; the pending block counts as the editor counts; the compare view
// replaces a rewritten sentence whole; a new generation asks before it
// throws away the one still waiting; a generated result and a rewrite are
// reviewed sentence by sentence in the text (one change taken, one left,
// undone, then written as decided or taken whole). Screenshots (QN_SHOTS)
// at 1080×680, 1280×720 and 1440×900, the review in each theme.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shotSizes, startBrowser, startCore } from './harness.mjs';
import { chapterText, confirmDialog, eventually, makeBook, openChapter, openWorkbench, startFakeModel, useFakeProvider } from './workbench_support.mjs';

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

/** The scroll area's place and size, and whether `selector` lies inside its visible part. */
function scrollFacts(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector('[data-testid="text-scroll"]');
    const view = el.getBoundingClientRect();
    const target = sel ? document.querySelector(sel)?.getBoundingClientRect() : null;
    return {
      top: el.scrollTop,
      height: el.scrollHeight,
      client: el.clientHeight,
      inView: target ? target.top >= view.top && target.bottom <= view.bottom : null,
    };
  }, selector);
}

describe('reviewing in the room', () => {
  it('keeps a rewrite far down a long chapter in view, and the text scrolling while it waits', async () => {
    await fake.script({ chat: [{ openai: { content: ['晚风', '穿过竹林'] }, chunkDelayMs: 300 }], defaults: { chatText: '[]' } });
    const paragraphs = Array.from({ length: 60 }, (_, i) => `第${i + 1}段，青石镇的夜色一点点沉下来，檐下的灯笼被风吹得摇晃，远处传来更夫的梆子声，林晚坐在窗前没有睡。`);
    const long = paragraphs.join('\n');
    const { ids } = await makeBook(core, '长章之书', [['第一章', long]]);
    const { page, errors } = await openWorkbench(browser, core, '长章之书');
    const area = await openChapter(page, '第一章');
    // The smallest window: the chapter list folds to its rail, the text keeps its width.
    await page.setViewportSize({ width: 1080, height: 680 });
    await page.getByRole('button', { name: '展开章节列表' }).waitFor();

    // A phrase in the 50th paragraph, scrolled into view and selected.
    const phrase = '檐下的灯笼';
    const start = long.indexOf(phrase, long.indexOf('第50段'));
    await page.getByTestId('text-scroll').evaluate((el, at) => {
      const a = el.querySelector('textarea');
      el.scrollTop = (at / a.value.length) * el.scrollHeight - el.clientHeight / 2;
    }, start);
    await area.evaluate((el, [s, e]) => {
      el.focus({ preventScroll: true });
      el.setSelectionRange(s, e);
    }, [start, start + phrase.length]);
    const before = await scrollFacts(page);
    assert.ok(before.top > 1000, `scrolled down to the 50th paragraph (${before.top})`);
    await area.dispatchEvent('mouseup', { clientX: 500, clientY: 400 });
    const toolbar = page.getByTestId('selection-toolbar');
    await toolbar.getByRole('button', { name: '重写' }).click();
    await toolbar.getByRole('button', { name: '执行' }).click();

    // While it streams and once it waits: in view, the scroll area as tall as the text.
    const inPlace = page.getByTestId('rewrite-in-place');
    await inPlace.waitFor();
    let facts = await scrollFacts(page, '[data-testid="pending-rewrite"]');
    assert.ok(facts.inView, 'the rewrite is in view while it streams');
    assert.ok(Math.abs(facts.top - before.top) < facts.client, `the text did not jump (${before.top} → ${facts.top})`);
    await inPlace.getByRole('button', { name: '采纳改写' }).waitFor({ timeout: 30000 });
    facts = await scrollFacts(page, '[data-testid="pending-rewrite"]');
    assert.ok(facts.inView, 'the waiting rewrite is in view');
    assert.ok(facts.height > facts.client * 3, `the scroll area keeps the text's height (${facts.height} of ${facts.client} shown)`);
    await shotSizes(page, 'review-rewrite-far-down', { settle: 200 });

    // The wheel and the keys scroll the text while the rewrite waits.
    const box = await page.getByTestId('text-scroll').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -800);
    await eventually(async () => (await scrollFacts(page)).top < facts.top - 400);
    await page.keyboard.press('Control+End');
    await eventually(async () => {
      const f = await scrollFacts(page);
      return f.top + f.client >= f.height - 2;
    });
    await page.keyboard.press('Control+Home');
    await eventually(async () => (await scrollFacts(page)).top === 0);
    await page.keyboard.press('PageDown');
    await eventually(async () => (await scrollFacts(page)).top > 100);

    await inPlace.getByRole('button', { name: '采纳改写' }).click();
    const expected = long.slice(0, start) + '晚风穿过竹林' + long.slice(start + phrase.length);
    await eventually(async () => (await area.inputValue()) === expected);
    assert.equal(await chapterText(core, ids[0]), expected);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('locates a finding in the waiting text, counts it as the editor does, compares by sentence, and asks before a new generation', async () => {
    const saved = '灵气稀薄的青石镇。林晚推开院门。月华如练，倾泻在石阶上。她抬头望去。';
    const result = ['灵气稀薄的青石镇。\n\n', '林晚推开院门。', '月色如水，洒满石阶。', '她抬头望去。'];
    const finding = JSON.stringify([{ severity: 'medium', description: '灵气来源不明', location: '灵气' }]);
    await fake.script({ chat: [{ openai: { content: result }, chunkDelayMs: 100 }], defaults: { chatText: finding } });
    const { projectId, ids } = await makeBook(core, '待审之书', [['第一章', saved]]);
    await core.invoke('upsert_world_setting', {
      item: { project_id: projectId, title: '灵气守恒', category: '规则', content: '灵气不会凭空产生。', current_state: '' },
    });
    const { page, errors } = await openWorkbench(browser, core, '待审之书');
    const area = await openChapter(page, '第一章');
    await page.getByRole('button', { name: '生成本章' }).click();
    const block = page.getByTestId('pending-block');
    await block.getByRole('button', { name: '采纳并追加' }).waitFor({ timeout: 30000 });

    // The finding is about the generated text: marked there, the saved text left unselected.
    await page.locator('.qn-warn-row').filter({ hasText: '灵气来源不明' }).first().click();
    await block.locator('.qn-pending-mark').filter({ hasText: '灵气' }).waitFor();
    const selection = await area.evaluate((el) => el.selectionEnd - el.selectionStart);
    assert.equal(selection, 0, 'nothing is selected in the saved text');

    // Counted by the editor's rule (line feeds and blanks are no 字): 32, not its 34 characters.
    assert.equal(await page.getByTestId('pending-words').innerText(), '32 字');

    // Compared sentence by sentence: the rewritten one struck whole, its new form whole.
    await block.getByRole('button', { name: '全屏对比' }).click();
    const dels = await page.getByTestId('compare-old').locator('del').allInnerTexts();
    const inss = await page.getByTestId('compare-new').locator('ins').allTextContents();
    assert.deepEqual(dels, ['月华如练，倾泻在石阶上。']);
    assert.deepEqual(inss, ['\n\n', '月色如水，洒满石阶。']);
    assert.equal(await page.getByTestId('diff-stats').innerText(), '新增 10 字 · 删除 12 字');
    await shotSizes(page, 'review-compare-sentences', { settle: 200 });
    await page.getByRole('dialog').getByRole('button', { name: '关闭', exact: true }).last().click();

    // A new generation over the waiting one asks first; declined, the result stays.
    await fake.script({ chat: [{ openai: { content: ['新的一段。'] } }], defaults: { chatText: '[]' } });
    await page.getByRole('button', { name: '生成本章' }).click();
    const ask = page.getByRole('alertdialog', { name: '请确认' });
    await ask.getByText('《第一章》的生成结果（32 字）还未采纳。开始新的生成会舍弃它，确定继续吗？').waitFor();
    await shotSizes(page, 'review-ask-before-generating', { settle: 200 });
    await ask.getByRole('button', { name: '取消' }).click();
    await ask.waitFor({ state: 'detached' });
    assert.equal(await block.locator('.qn-pending-tag').innerText(), '待采纳');
    assert.match(await page.getByTestId('pending-text').innerText(), /月色如水/);

    // Said yes, the new one runs; once set aside with 舍弃, nothing is asked.
    await page.getByRole('button', { name: '生成本章' }).click();
    await confirmDialog(page, '还未采纳');
    await page.getByTestId('pending-text').filter({ hasText: '新的一段。' }).waitFor({ timeout: 30000 });
    await block.getByRole('button', { name: '采纳并追加' }).waitFor({ timeout: 30000 });
    await block.getByRole('button', { name: '舍弃' }).click();
    await fake.script({ chat: [{ openai: { content: ['第三段。'] } }], defaults: { chatText: '[]' } });
    await page.getByRole('button', { name: '生成本章' }).click();
    await page.getByTestId('pending-text').filter({ hasText: '第三段。' }).waitFor({ timeout: 30000 });
    assert.equal(await page.getByRole('alertdialog', { name: '请确认' }).count(), 0);
    assert.equal(await chapterText(core, ids[0]), saved);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('reviews a generated result and a rewrite sentence by sentence in the text, with undo', async () => {
    const saved = '甲说。乙答。丙走。丁来。';
    await fake.script({ chat: [{ openai: { content: ['甲低声说。乙答。', '丙走了。丁来。戊到。'] } }], defaults: { chatText: '[]' } });
    const { ids } = await makeBook(core, '逐句之书', [['第一章', saved]]);
    const { page, errors } = await openWorkbench(browser, core, '逐句之书');
    const area = await openChapter(page, '第一章');
    await page.getByRole('button', { name: '生成本章' }).click();
    const block = page.getByTestId('pending-block');
    await block.getByRole('button', { name: '逐句审阅' }).click({ timeout: 30000 });

    // Three changes in the text: each struck old sentence beside its new one.
    const review = page.getByTestId('generation-review');
    const counts = review.getByTestId('review-counts');
    const open = review.getByTestId('review-change');
    assert.equal(await counts.innerText(), '3 处改动 · 已采纳 0 · 已拒绝 0');
    assert.equal(await block.count(), 0, 'the waiting block gives way to the review');
    assert.deepEqual(await open.locator('del').allInnerTexts(), ['甲说。', '丙走。']);
    assert.deepEqual(await open.locator('ins').allInnerTexts(), ['甲低声说。', '丙走了。', '戊到。']);

    // One taken, one left; Ctrl+Z brings back the one left, 撤销 the one taken.
    await open.first().getByRole('button', { name: '采纳此处' }).click();
    await open.first().getByRole('button', { name: '拒绝此处' }).click();
    assert.equal(await counts.innerText(), '3 处改动 · 已采纳 1 · 已拒绝 1 · 待定 1');
    assert.equal(await review.getByTestId('review-taken').innerText(), '甲低声说。');
    for (const theme of ['明亮', '护眼', '夜间']) {
      await pickTheme(page, theme);
      await shotSizes(page, `review-in-place-${theme}`, { settle: 200, restore: { width: 1280, height: 800 } });
    }
    await pickTheme(page, '明亮');
    await review.focus();
    await page.keyboard.press('Control+z');
    assert.equal(await counts.innerText(), '3 处改动 · 已采纳 1 · 已拒绝 0 · 待定 2');
    assert.equal(await open.count(), 2);
    await review.getByRole('button', { name: '撤销' }).click();
    assert.equal(await counts.innerText(), '3 处改动 · 已采纳 0 · 已拒绝 0');
    assert.equal(await area.inputValue(), saved, 'nothing reaches the chapter while the author decides');

    // Decided again and written as decided (the undecided last change keeps the old text), then undone.
    await open.nth(0).getByRole('button', { name: '采纳此处' }).click();
    await open.nth(0).getByRole('button', { name: '拒绝此处' }).click();
    await review.getByRole('button', { name: '按所选写入' }).click();
    await review.waitFor({ state: 'detached' });
    const written = '甲低声说。乙答。丙走。丁来。';
    await eventually(async () => (await chapterText(core, ids[0])) === written);
    assert.equal(await area.inputValue(), written);
    const snaps = await core.invoke('list_snapshots', { chapterId: ids[0] });
    assert.deepEqual(snaps.map((s) => s.content), [saved]);
    assert.match(snaps[0].label, /^逐句审阅写入前/);
    assert.equal(await block.count(), 0);
    // 撤销写入 brings the text before the write back.
    await page.getByRole('button', { name: '撤销写入' }).click();
    await eventually(async () => (await chapterText(core, ids[0])) === saved);
    assert.equal(await area.inputValue(), saved);
    assert.equal(await page.getByRole('button', { name: '撤销写入' }).count(), 0);

    // A rewrite of the whole text: one change taken, undone with Ctrl+Z, then all taken.
    await fake.script({ chat: [{ openai: { content: ['甲高声说。乙答。丙走。丁终于来了。'] } }], defaults: { chatText: '[]' } });
    await area.evaluate((el) => {
      el.focus();
      el.setSelectionRange(0, el.value.length);
    });
    await area.dispatchEvent('mouseup', { clientX: 500, clientY: 300 });
    const toolbar = page.getByTestId('selection-toolbar');
    await toolbar.getByRole('button', { name: '重写' }).click();
    await toolbar.getByRole('button', { name: '执行' }).click();
    const inPlace = page.getByTestId('rewrite-in-place');
    const rewriteCounts = inPlace.getByTestId('review-counts');
    await rewriteCounts.waitFor({ timeout: 30000 });
    assert.equal(await rewriteCounts.innerText(), '2 处改动 · 已采纳 0 · 已拒绝 0');
    await inPlace.getByTestId('review-change').first().getByRole('button', { name: '采纳此处' }).click();
    assert.equal(await rewriteCounts.innerText(), '2 处改动 · 已采纳 1 · 已拒绝 0 · 待定 1');
    await page.keyboard.press('Control+z');
    assert.equal(await rewriteCounts.innerText(), '2 处改动 · 已采纳 0 · 已拒绝 0');
    await inPlace.getByRole('button', { name: '全部采纳' }).click();
    await eventually(async () => (await chapterText(core, ids[0])) === '甲高声说。乙答。丙走。丁终于来了。');
    await eventually(async () => (await area.inputValue()) === '甲高声说。乙答。丙走。丁终于来了。');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

/** Chooses the writing room's theme in the 排版 menu. */
async function pickTheme(page, label) {
  await page.getByRole('button', { name: '排版' }).click();
  await page.getByRole('radio', { name: label }).click();
  await page.getByRole('button', { name: '排版' }).click();
}
