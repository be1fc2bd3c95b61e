// The generation panel, the chapter list, export and the sensitive-word
// page against the real quillnest and the fake model service: generate →
// stream → apply → snapshot → rollback; stop and use the partial text; a
// rewrite applied to its own chapter only; finalise → proposals → accept,
// reject, accept all, undo; focus mode; the compare dialog; polish toward
// the style; export both formats; new chapter and volume, drag and drop;
// the sensitive-word page.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { shot, startBrowser, startCore } from './harness.mjs';
import {
  answerPrompt,
  chapterText,
  confirmDialog,
  eventually,
  makeBook,
  openChapter,
  openWorkbench,
  startFakeModel,
  useFakeProvider,
  waitForToast,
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

const slowStream = (pieces, delay) => ({ openai: { content: pieces }, chunkDelayMs: delay });

describe('generation panel', () => {
  it('streams a generation, replaces the text with a snapshot, rolls back; stops and uses the partial text', async () => {
    await fake.script({ chat: [slowStream(['夜色', '如墨，', '林晚', '独行。'], 150)], defaults: { chatText: '[]' } });
    const { ids } = await makeBook(core, '生成之书', [['第一章', '旧的正文。']]);
    const { page, errors } = await openWorkbench(browser, core, '生成之书');
    const area = await openChapter(page, '第一章');
    await page.getByRole('button', { name: '生成本章' }).click();
    await page.getByTestId('pending-text').filter({ hasText: '夜色' }).waitFor();
    await page.getByRole('button', { name: '替换正文' }).waitFor({ timeout: 30000 });
    assert.equal(await page.getByTestId('pending-text').innerText(), '夜色如墨，林晚独行。');
    await page.getByRole('button', { name: '替换正文' }).click();
    await eventually(async () => (await area.inputValue()) === '夜色如墨，林晚独行。');
    assert.equal(await chapterText(core, ids[0]), '夜色如墨，林晚独行。');
    await page.locator('summary').filter({ hasText: '版本历史' }).click();
    const row = page.getByTestId('snapshot-row').filter({ hasText: 'AI 生成替换前' });
    await row.getByRole('button', { name: '回滚' }).click();
    await confirmDialog(page);
    await eventually(async () => (await area.inputValue()) === '旧的正文。');

    // Stop mid-stream, then use what came so far and append it.
    await fake.script({ chat: [slowStream(['第一句。', '第二句。', '第三句。', '第四句。', '第五句。'], 700)], defaults: { chatText: '[]' } });
    await page.getByRole('button', { name: '生成本章' }).click();
    await page.getByTestId('pending-text').filter({ hasText: '第一句' }).waitFor();
    await page.getByRole('button', { name: '停止' }).click();
    const adopt = page.getByRole('button', { name: /使用已生成的部分（\d+ 字）/ });
    await adopt.click();
    await page.getByRole('button', { name: '追加到末尾' }).click();
    await eventually(async () => /^旧的正文。\n\n第一句。/.test(await area.inputValue()));
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('applies a rewrite of a selection to its own chapter only, waiting while another is shown', async () => {
    await fake.script({ chat: [{ openai: { content: ['月光如水'] } }], defaults: { chatText: '[]' } });
    const { ids } = await makeBook(core, '改写之书', [
      ['第一章', '开头。月色很好。结尾。'],
      ['第二章', '第二章不动。'],
    ]);
    const { page } = await openWorkbench(browser, core, '改写之书');
    let area = await openChapter(page, '第一章');
    await area.evaluate((el) => {
      el.focus();
      el.setSelectionRange(3, 8);
    });
    await area.dispatchEvent('mouseup', { clientX: 400, clientY: 300 });
    const toolbar = page.getByTestId('selection-toolbar');
    await toolbar.getByText('已选 5 字').waitFor();
    await toolbar.getByRole('button', { name: '重写' }).click();
    await toolbar.getByRole('button', { name: '执行' }).click();
    const card = page.getByTestId('rewrite-card');
    await card.getByRole('button', { name: '替换到正文选区' }).waitFor({ timeout: 30000 });

    // Applied to the chapter it was made from, not to the one shown.
    area = await openChapter(page, '第二章');
    const applied = page.waitForResponse((r) => r.url().endsWith('/api/invoke/apply_rewrite'));
    await card.getByRole('button', { name: '替换到正文选区' }).click();
    assert.equal((await applied).status(), 200);
    assert.equal(await area.inputValue(), '第二章不动。');
    assert.equal(await chapterText(core, ids[1]), '第二章不动。');

    area = await openChapter(page, '第一章');
    await eventually(async () => (await area.inputValue()) === '开头。月光如水结尾。');
    assert.equal(await chapterText(core, ids[0]), '开头。月光如水结尾。');
    assert.equal(await chapterText(core, ids[1]), '第二章不动。');
    const snaps = await core.invoke('list_snapshots', { chapterId: ids[0] });
    assert.ok(snaps.some((s) => s.label.startsWith('局部改写前') && s.content === '开头。月色很好。结尾。'));
    await page.close();
  });

  it('finalises, then accepts, rejects, undoes and accepts all proposals', async () => {
    const extraction = JSON.stringify([
      { target_type: 'new_character', target_label: '林晚', change_summary: '新角色林晚登场', change: { name: '林晚', is_main: true } },
      { target_type: 'new_character', target_label: '沈砚', change_summary: '新角色沈砚登场', change: { name: '沈砚', is_main: false } },
      { target_type: 'new_character', target_label: '老周', change_summary: '新角色老周登场', change: { name: '老周', is_main: false } },
      { target_type: 'foreshadowing', target_label: '半枚玉佩', change_summary: '埋下半枚玉佩', change: { title: '半枚玉佩', description: '玉佩只剩半枚', event: 'planted' } },
    ]);
    await fake.script({ defaults: { chatText: extraction } });
    const { projectId } = await makeBook(core, '定稿之书', [['第一章', '林晚与沈砚在渡口相遇，老周递来半枚玉佩。']]);
    const { page } = await openWorkbench(browser, core, '定稿之书');
    await openChapter(page, '第一章');
    await page.getByRole('button', { name: '定稿本章' }).click();
    await confirmDialog(page, '定稿《第一章》？将自动生成本章摘要并更新检索索引。');
    await page.getByRole('button', { name: '已定稿' }).waitFor({ timeout: 30000 });
    const tab = page.getByRole('tab', { name: /提案/ });
    await tab.filter({ hasText: '4' }).waitFor({ timeout: 30000 });
    await tab.click();
    await page.getByText('待审核更新提案（4）').waitFor();
    const rows = page.getByTestId('proposal-row');
    await rows.filter({ hasText: '林晚' }).getByRole('button', { name: '接受' }).click();
    await page.getByText('待审核更新提案（3）').waitFor();
    await rows.filter({ hasText: '老周' }).getByRole('button', { name: '拒绝' }).click();
    await page.getByText('待审核更新提案（2）').waitFor();
    await page.getByRole('button', { name: /已应用（可撤销，1）/ }).click();
    await page.getByTestId('undoable-row').filter({ hasText: '林晚' }).getByRole('button', { name: '撤销' }).click();
    await confirmDialog(page, '撤销提案「林晚：新角色林晚登场」？');
    await eventually(async () => (await core.invoke('list_characters', { projectId })).length === 0);
    await page.getByRole('button', { name: '全部接受' }).click();
    await confirmDialog(page, '确定接受全部 2 条待审核提案？');
    await waitForToast(page, '已接受全部 2 条提案');
    await page.getByText('已应用（可撤销，2）').waitFor();
    const names = (await core.invoke('list_characters', { projectId })).map((c) => c.name).sort();
    assert.deepEqual(names, ['沈砚']);
    assert.equal((await core.invoke('list_foreshadowings', { projectId })).length, 1);
    await shot(page, 'workbench-proposals');
    await page.close();
  });
});

describe('focus mode, compare and style polish', () => {
  const runningGeneration = async () => (await core.invoke('list_tasks')).some((t) => t.kind === 'generation' && t.status === 'running');

  it('shows the editor alone in focus mode; Escape spares the find bar, then stops a generation, then leaves', async () => {
    await fake.script({ chat: [slowStream(['一', '二', '三', '四', '五', '六', '七', '八'], 800)], defaults: { chatText: '[]' } });
    const { ids } = await makeBook(core, '专注之书', [['第一章', '开头。']]);
    const { page, errors } = await openWorkbench(browser, core, '专注之书');
    const area = await openChapter(page, '第一章');
    await area.click();
    await page.keyboard.press('Control+End');
    await area.pressSequentially('专注写作');
    const enter = page.getByRole('button', { name: '专注', exact: true });
    assert.equal(await enter.getAttribute('title'), '隐藏两侧栏，进入纯写作视图（Ctrl+Shift+F）');
    await enter.click();
    const leave = page.getByRole('button', { name: '退出专注' });
    await leave.waitFor();
    assert.equal(await leave.getAttribute('title'), '退出专注模式（Esc）');
    // No chapter list, panel or sidebar; the text typed just before is still there.
    assert.equal(await page.getByTestId('chapter-row').count(), 0);
    assert.equal(await page.getByRole('complementary', { name: 'AI 生成' }).count(), 0);
    assert.equal(await page.getByRole('combobox', { name: '选择项目' }).count(), 0);
    assert.equal(await area.inputValue(), '开头。专注写作');
    await eventually(async () => (await chapterText(core, ids[0])) === '开头。专注写作');

    // While the find bar is shown, Escape in the text does nothing, and in
    // the find field it closes only the find bar.
    await page.keyboard.press('Control+f');
    const find = page.getByPlaceholder('查找（区分大小写）');
    await find.waitFor();
    await area.click();
    await page.keyboard.press('Escape');
    // The frame after the key: whatever the key changed is drawn by then.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await leave.count(), 1);
    await find.click();
    await page.keyboard.press('Escape');
    await find.waitFor({ state: 'detached' });
    assert.equal(await leave.count(), 1);

    // Ctrl+Enter generates the shown chapter; the first Escape stops it and stays in focus mode.
    await area.click();
    await page.keyboard.press('Control+Enter');
    await eventually(runningGeneration);
    await page.keyboard.press('Escape');
    await waitForToast(page, '已停止生成');
    await eventually(async () => !(await runningGeneration()));
    assert.equal(await leave.count(), 1);

    // The next Escape leaves focus mode; the button enters and leaves it again.
    await page.keyboard.press('Escape');
    await page.getByTestId('chapter-row').first().waitFor();
    await page.getByRole('combobox', { name: '选择项目' }).waitFor();
    await enter.click();
    await leave.click();
    await page.getByTestId('chapter-row').first().waitFor();
    assert.equal(await area.inputValue(), '开头。专注写作');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('compares against the generated chapter’s own text while another is shown, closes, and appends from the dialog', async () => {
    await fake.script({ chat: [{ openai: { content: ['新写的一段，', '很短。'] } }], defaults: { chatText: '[]' } });
    const { ids } = await makeBook(core, '对比之书', [
      ['第一章', '第一章原文。'],
      ['第二章', '第二章原文，不该出现在对比里。'],
    ]);
    const { page, errors } = await openWorkbench(browser, core, '对比之书');
    await openChapter(page, '第一章');
    await page.getByRole('button', { name: '生成本章' }).click();
    const compare = page.getByRole('button', { name: '全屏对比后替换' });
    await compare.waitFor({ timeout: 30000 });
    const area = await openChapter(page, '第二章');
    await page.getByText('以下为《第一章》的生成内容：').waitFor();

    await compare.click();
    const dialog = page.getByRole('dialog', { name: '生成结果对比 · 《第一章》' });
    await dialog.getByText('当前正文（6 字）').waitFor();
    await dialog.getByText('AI 生成结果（9 字）').waitFor();
    await dialog.getByText('第一章原文。', { exact: true }).waitFor();
    await dialog.getByText('新写的一段，很短。', { exact: true }).waitFor();
    assert.equal(await dialog.getByText('第二章原文', { exact: false }).count(), 0);
    await dialog.locator('.qn-modal-foot').getByRole('button', { name: '关闭' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await chapterText(core, ids[0]), '第一章原文。');

    await compare.click();
    await dialog.getByRole('button', { name: '追加到末尾' }).click();
    await dialog.waitFor({ state: 'detached' });
    await eventually(async () => (await chapterText(core, ids[0])) === '第一章原文。\n\n新写的一段，很短。');
    assert.equal(await chapterText(core, ids[1]), '第二章原文，不该出现在对比里。');
    assert.equal(await area.inputValue(), '第二章原文，不该出现在对比里。');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('polishes the result toward the style’s excerpts and rules, offers it only with excerpts, and reports a failure', async () => {
    await core.invoke('upsert_style_template', {
      item: { name: '冷峻短句', style_card: '短句，克制。', excerpts: [{ scene: '夜行', text: '风冷。他没回头。', note: '' }], hard_rules: ['不用感叹号'] },
    });
    await core.invoke('upsert_style_template', { item: { name: '没有范文', style_card: '随意。', excerpts: [], hard_rules: [] } });
    await fake.script({ chat: [{ openai: { content: ['他走进夜里！', '心中万分激动！'] } }], defaults: { chatText: '[]' } });
    const { ids } = await makeBook(core, '润色之书', [['第一章', '']]);
    const { page, errors } = await openWorkbench(browser, core, '润色之书');
    await openChapter(page, '第一章');
    const styles = page.getByTitle('选择作用于生成与局部改写的写作风格（全局，所有章节生效）');
    await styles.selectOption({ label: '没有范文' });
    await page.getByRole('button', { name: '生成本章' }).click();
    await page.getByRole('button', { name: '替换正文' }).waitFor({ timeout: 30000 });
    const polish = page.getByRole('button', { name: '风格润色（按范文片段微调措辞节奏）' });
    assert.equal(await polish.count(), 0);

    await styles.selectOption({ label: '冷峻短句' });
    await fake.script({ chat: [{ status: 400, contentType: 'application/json', body: '{"error":{"message":"额度不足"}}' }], defaults: { chatText: '[]' } });
    await polish.click();
    const alert = page.getByRole('alertdialog', { name: '提示' });
    await alert.getByText('风格润色失败：', { exact: false }).waitFor({ timeout: 30000 });
    await alert.getByRole('button', { name: '确定' }).click();
    assert.equal(await page.getByTestId('pending-text').innerText(), '他走进夜里！心中万分激动！');

    await fake.script({ chat: [{ openai: { content: ['他走进夜里。', '风冷。'] } }], defaults: { chatText: '[]' } });
    await polish.click();
    await page.getByTestId('pending-text').filter({ hasText: '他走进夜里。风冷。' }).waitFor({ timeout: 30000 });
    const sent = (await (await fetch(`${fake.url}/__requests`)).json()).filter((r) => r.route === 'chat').pop();
    assert.ok(sent.body.includes('风冷。他没回头。') && sent.body.includes('不用感叹号'), 'the polish sends the excerpt and the rule');
    assert.ok(sent.body.includes('他走进夜里！心中万分激动！'), 'the polish sends the result');
    await page.getByRole('button', { name: '替换正文' }).click();
    await eventually(async () => (await chapterText(core, ids[0])) === '他走进夜里。风冷。');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('export and chapter list', () => {
  it('exports TXT and Word, all or only final chapters, as downloads', async () => {
    const { ids } = await makeBook(core, '导出之书', [
      ['开端', '第一段 & <尖括号>\n第二段'],
      ['续篇', '已定稿的一章。'],
    ]);
    await core.invoke('update_chapter', { chapter: { id: ids[1], status: 'final' } });
    const { page } = await openWorkbench(browser, core, '导出之书');
    await page.getByRole('tab', { name: '导出' }).click();
    const save = async (button) => {
      const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: button }).click()]);
      const path = join(tmpdir(), `qn-export-${Date.now()}-${download.suggestedFilename()}`);
      await download.saveAs(path);
      return { name: download.suggestedFilename(), path };
    };
    const txt = await save('导出 TXT');
    assert.equal(txt.name, '导出之书.txt');
    assert.equal(
      readFileSync(txt.path, 'utf8'),
      '《导出之书》\n\n第1章 开端\n\n第一段 & <尖括号>\n第二段\n\n\n第2章 续篇\n\n已定稿的一章。\n',
    );
    await page.getByLabel('仅导出「定稿」章节').check();
    const docx = await save('导出 Word');
    assert.equal(docx.name, '导出之书.docx');
    const read = spawnSync('/usr/bin/python3', ['-c', 'import sys,docx; print("\\n".join(p.text for p in docx.Document(sys.argv[1]).paragraphs))', docx.path], {
      encoding: 'utf8',
    });
    assert.equal(read.stdout, '导出之书\n第2章 续篇\n已定稿的一章。\n', read.stderr);

    await core.invoke('update_chapter', { chapter: { id: ids[1], status: 'draft' } });
    await page.getByRole('button', { name: '导出 TXT' }).click();
    await page.getByTestId('export-status').filter({ hasText: '导出失败：没有可导出的章节' }).waitFor();
    // A failure speaks of the choices it was made with: changing them clears it.
    await page.getByLabel('仅导出「定稿」章节').uncheck();
    await page.getByTestId('export-status').waitFor({ state: 'detached' });
    await page.getByLabel('导出范围').selectOption('range');
    await page.getByLabel('起始章号').fill('2');
    await page.getByLabel('结束章号').fill('1');
    await page.getByRole('button', { name: '导出 TXT' }).click();
    await page.getByTestId('export-status').filter({ hasText: '起始章号大于结束章号' }).waitFor();
    await page.getByLabel('结束章号').fill('2');
    await page.getByTestId('export-status').waitFor({ state: 'detached' });
    await page.close();
  });

  it('creates chapters and volumes, moves a chapter into a volume keeping its number, and renumbers on reorder', async () => {
    const { projectId } = await makeBook(core, '分卷之书', [
      ['甲', ''],
      ['乙', ''],
    ]);
    const { page } = await openWorkbench(browser, core, '分卷之书');
    await page.getByRole('button', { name: '新章' }).click();
    // Titles without numbers: no number of ours to delete, the author names it.
    const prompt = page.getByRole('alertdialog', { name: '请输入' });
    await prompt.getByText('章节标题（第 3 章）：').waitFor();
    assert.equal(await prompt.locator('input').inputValue(), '');
    await answerPrompt(page, '第3章');
    await page.getByTestId('chapter-row').filter({ hasText: '第3章' }).waitFor();
    await page.getByRole('button', { name: '新卷' }).click();
    await answerPrompt(page, '上卷');
    await page.getByText('未分卷').waitFor();
    const heads = async () =>
      Object.fromEntries((await core.invoke('list_chapter_heads', { projectId })).map((c) => [c.title, [c.seq_no, c.volume_id !== null]]));

    // Into the volume: the number stays.
    await page.getByTestId('chapter-row').filter({ hasText: '第3章' }).dragTo(page.getByText('拖章节到这里，归入本卷'));
    await eventually(async () => (await heads())['第3章'][1] === true);
    assert.deepEqual(await heads(), { 甲: [1, false], 乙: [2, false], 第3章: [3, true] });

    // Inside the unassigned group, 乙 before 甲: the book is renumbered.
    const rowA = page.getByTestId('chapter-row').filter({ hasText: '甲' });
    await page.getByTestId('chapter-row').filter({ hasText: '乙' }).dragTo(rowA, { targetPosition: { x: 20, y: 3 } });
    await eventually(async () => (await heads())['乙'][0] === 1);
    assert.deepEqual(await heads(), { 乙: [1, false], 甲: [2, false], 第3章: [3, true] });
    // Nothing dragged ever lands in the text as typed characters.
    await shot(page, 'workbench-volumes');
    await page.close();
  });
});

describe('sensitive-word page', () => {
  it('adds, refuses a duplicate, imports by paste and by file, exports, disables and clears', async () => {
    const { page } = await openWorkbench(browser, core, '导出之书');
    await page.getByRole('link', { name: '敏感词库' }).click();
    const add = async (word) => {
      await page.getByRole('button', { name: '添加词条' }).click();
      const field = page.getByRole('dialog', { name: '添加词条' }).locator('input');
      await field.fill(word);
      await field.press('Enter');
    };
    await add('血腥');
    await page.getByTestId('sw-word').filter({ hasText: '血腥' }).waitFor();
    await add('血腥');
    await page.getByRole('alertdialog', { name: '提示' }).getByText('该词已存在').waitFor();
    await page.getByRole('alertdialog', { name: '提示' }).getByRole('button', { name: '确定' }).click();
    await page.getByRole('dialog', { name: '添加词条' }).getByRole('button', { name: '取消' }).click();

    await page.getByRole('button', { name: '批量导入' }).click();
    await page.getByPlaceholder('每行一个词条…').fill('暴力\n暴力,分类\n血腥\n赌博\t通用');
    await page.getByRole('button', { name: '导入', exact: true }).click();
    await page.locator('.qn-toast').filter({ hasText: '导入完成：新增 2 条，跳过重复 2 条' }).waitFor();

    const file = join(tmpdir(), `qn-words-${Date.now()}.txt`);
    writeFileSync(file, '诈骗\n血腥\n');
    await page.getByRole('button', { name: '批量导入' }).click();
    await page.getByTestId('sensitive-file').setInputFiles(file);
    await page.locator('.qn-toast').filter({ hasText: '从文件导入完成：新增 1 条，跳过重复 1 条' }).waitFor();
    // A legacy code page (GBK "敏感") is refused.
    writeFileSync(file, Buffer.from([0xc3, 0xf4, 0xb8, 0xd0]));
    await page.getByRole('button', { name: '批量导入' }).click();
    await page.getByTestId('sensitive-file').setInputFiles(file);
    await page.getByRole('alertdialog', { name: '提示' }).getByText(/^读取文件失败：/).waitFor();
    await page.getByRole('alertdialog', { name: '提示' }).getByRole('button', { name: '确定' }).click();
    await page.getByTestId('sw-counts').filter({ hasText: '共 4 条 · 启用 4 条 · 1 个类别' }).waitFor();

    await page.getByPlaceholder('搜索词条…').fill('暴');
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '导出' }).click()]);
    assert.equal(download.suggestedFilename(), 'sensitive-words.txt');
    const saved = join(tmpdir(), `qn-sw-${Date.now()}.txt`);
    await download.saveAs(saved);
    assert.deepEqual(readFileSync(saved, 'utf8').split('\n').sort(), ['暴力', '血腥', '诈骗', '赌博'].sort());

    await page.getByTestId('sw-word').filter({ hasText: '暴力' }).getByRole('button', { name: '启用' }).click();
    await page.getByTestId('sw-counts').filter({ hasText: '启用 3 条' }).waitFor();
    await page.getByRole('button', { name: '清空' }).click();
    await confirmDialog(page, '确定清空全部 4 个词条？此操作不可恢复，建议先导出备份。');
    await waitForToast(page, '已清空');
    assert.deepEqual(await core.invoke('list_sensitive_words'), []);
    await page.close();
  });
});
