// Importing a manuscript as an author would, against the real quillnest: a
// UTF-16 TXT file picked on the import screen, its detected encoding and the
// title and author of its first lines shown, the split edited (rename,
// split at a line, merge, drop and its undo), the book written and its
// chapters seen in the workbench, the front matter first; a file in the wrong encoding
// named with the byte where it breaks; and a chapter range of the book
// exported as an EPUB with the titles as they are.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openHome, shot, shotSizes, startBrowser, startCore } from './harness.mjs';
import { openWorkbench } from './workbench_support.mjs';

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

const BOOK = [
  '《雪夜》',
  '作者：某某',
  '',
  '第一卷 下山',
  '第一章 风起',
  '　　雪落青石镇。',
  '第二章 云涌',
  '　　风来。',
  '风停之后',
  '　　夜深了。',
  '第三章 雨落',
  '　　雨下了一夜。',
  '第二卷 入世',
  '第四章 废稿',
  '　　不要了。',
].join('\r\n');

const utf16le = (text) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);

// The screen at the two window sizes authors use most (only when shots are kept).
const titles = (page) => page.getByTestId('import-chapter').locator('.qn-import-title').allTextContents();

describe('book import', () => {
  it('imports a TXT file through the page with an edited split', async () => {
    const { page, errors } = await openHome(browser, core);
    await page.getByRole('button', { name: '导入书稿' }).click();
    await page.getByRole('heading', { name: '导入书稿' }).waitFor();
    // Our own file button, in the page's language, not the browser's.
    assert.equal(await page.getByTestId('import-file-name').textContent(), '未选择文件');
    await page.getByText('选择文件…').waitFor();
    await page.getByLabel('选择要导入的文件').setInputFiles({ name: 'manuscript-v3.txt', mimeType: 'text/plain', buffer: utf16le(BOOK) });

    const summary = page.getByTestId('import-summary');
    await summary.filter({ hasText: '2 卷 · 5 章' }).waitFor();
    assert.equal(await page.getByLabel('文件编码').inputValue(), 'utf-16le');
    assert.deepEqual(await titles(page), ['前言开头文字', '第一章 风起', '第二章 云涌', '第三章 雨落', '第四章 废稿']);
    assert.deepEqual(await page.getByTestId('import-volume').allTextContents(), ['第一卷 下山', '第二卷 入世']);
    // The title from the 《…》 line, not the file's name.
    assert.equal(await page.getByLabel('书名').inputValue(), '雪夜');
    assert.equal(await page.getByTestId('import-author').textContent(), '作者：某某');
    await shotSizes(page, 'import-preview');

    const row = (i) => page.getByTestId('import-chapter').nth(i);
    // The first row has nothing to merge into, and looks it.
    const merge0 = row(0).getByRole('button', { name: '并入上一章' });
    assert.equal(await merge0.isDisabled(), true);
    const look = (el) => el.evaluate((b) => [getComputedStyle(b).color, getComputedStyle(b).opacity, getComputedStyle(b).cursor].join(' '));
    assert.notEqual(await look(merge0), await look(row(1).getByRole('button', { name: '并入上一章' })));
    // A deletion is taken back with 撤销.
    await row(1).getByRole('button', { name: '删除' }).click();
    assert.equal(await page.getByTestId('import-undo').locator('span').textContent(), '已删除「第一章 风起」');
    await page.getByTestId('import-undo').getByRole('button', { name: '撤销' }).click();
    assert.deepEqual(await titles(page), ['前言开头文字', '第一章 风起', '第二章 云涌', '第三章 雨落', '第四章 废稿']);
    await page.getByTestId('import-undo').waitFor({ state: 'detached' });
    // Rename the prologue.
    await row(0).getByRole('button', { name: '重命名' }).click();
    await page.getByRole('alertdialog').locator('input').fill('简介');
    await page.getByRole('button', { name: '确定' }).click();
    // Split chapter 2 at "风停之后", which becomes the new chapter's title.
    await row(2).getByRole('button', { name: '拆分' }).click();
    const dialog = page.getByRole('dialog', { name: '拆分「第二章 云涌」' });
    await dialog.getByRole('button', { name: '风停之后' }).click();
    assert.equal(await dialog.getByLabel('新章节标题').inputValue(), '风停之后');
    await shotSizes(page, 'import-split');
    await dialog.getByRole('button', { name: '拆分', exact: true }).click();
    // Chapter 3 goes back into the chapter before it; the draft is dropped.
    await row(4).getByRole('button', { name: '并入上一章' }).click();
    await row(4).getByRole('button', { name: '删除' }).click();
    assert.deepEqual(await titles(page), ['简介开头文字', '第一章 风起', '第二章 云涌', '风停之后']);
    await summary.filter({ hasText: '1 卷 · 4 章' }).waitFor();
    assert.match(await row(3).locator('.qn-import-words').textContent(), /^\d+ 字$/);

    await page.getByRole('button', { name: '导入 4 章' }).click();
    // Building the memory is offered first; the author leaves it for later.
    await page.getByRole('button', { name: '跳过，去写作' }).click();
    await page.waitForURL(/#\/workspace$/);
    await page.getByText('风停之后').first().waitFor();
    // The front matter keeps its place before the volume, as in the file.
    assert.match(await page.getByTestId('group-lead').innerText(), /简介/);
    const groupOrder = await page.locator('.qn-chapters-body > section').evaluateAll((s) => s.map((g) => g.dataset.testid));
    assert.deepEqual(groupOrder, ['group-lead', 'group-第一卷 下山']);
    // And in the outline, before the volumes, not under 未分卷 at the end.
    await page.getByRole('link', { name: '大纲' }).click();
    await page.getByTestId('lead-section').filter({ hasText: '卷前章节（1）' }).waitFor();
    const sections = await page.locator('[data-testid$="-section"]').evaluateAll((s) => s.map((e) => e.dataset.testid));
    assert.deepEqual(sections, ['lead-section', 'volume-section']);
    await shotSizes(page, 'import-outline');

    const [book] = await core.invoke('list_projects');
    assert.equal(book.title, '雪夜');
    const chapters = await core.invoke('list_chapters', { projectId: book.id });
    assert.deepEqual(
      chapters.map((c) => [c.seq_no, c.title, c.content]),
      [
        [1, '简介', '作者：某某'],
        [2, '第一章 风起', '　　雪落青石镇。'],
        [3, '第二章 云涌', '　　风来。'],
        [4, '风停之后', '　　夜深了。\n第三章 雨落\n　　雨下了一夜。'],
      ],
    );
    await shot(page, 'import-done');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('names the byte where a file stops fitting the chosen encoding, writes nothing, and reads it in another', async () => {
    const { page } = await openHome(browser, core);
    const before = (await core.invoke('list_projects')).length;
    await page.goto(`${core.origin}/#/import`);
    await page.getByLabel('选择要导入的文件').setInputFiles({ name: 'a.txt', mimeType: 'text/plain', buffer: utf16le(BOOK) });
    await page.getByTestId('import-summary').waitFor();
    await page.getByLabel('文件编码').selectOption('utf-8');
    await page.getByText('读取文件失败：文件编码错误：字节偏移 0 处不是有效的 UTF-8 文本，请换一种编码再试').waitFor();
    await page.getByRole('button', { name: '确定' }).click();
    assert.equal((await core.invoke('list_projects')).length, before);
    // The choice stays open after a failed read: the right encoding reads it.
    await page.getByLabel('文件编码').selectOption('utf-16le');
    await page.getByTestId('import-summary').filter({ hasText: '2 卷 · 5 章' }).waitFor();
    await page.close();
  });

  it('exports a chapter range of the imported book as EPUB, titles as they are', async () => {
    const { page } = await openWorkbench(browser, core, '雪夜');
    await page.getByRole('tab', { name: '导出' }).click();
    await page.getByLabel('导出范围').selectOption('range');
    await page.getByLabel('起始章号').fill('2');
    await page.getByLabel('结束章号').fill('3');
    await page.getByLabel('只用章节标题（不加「第N章」；已含章号的标题本就不再加）').check();
    await page.getByLabel('作者').fill('某某');
    await shotSizes(page, 'export-tab');
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '导出 EPUB' }).click()]);
    assert.equal(download.suggestedFilename(), '雪夜.epub');
    const path = join(tmpdir(), `qn-import-${Date.now()}.epub`);
    await download.saveAs(path);
    const read = spawnSync(
      '/usr/bin/python3',
      [
        '-c',
        'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); i=z.infolist(); ' +
          'print(i[0].filename, i[0].compress_type); print(z.read("OEBPS/nav.xhtml").decode()); print(z.read("OEBPS/content.opf").decode())',
        path,
      ],
      { encoding: 'utf8' },
    );
    assert.equal(read.status, 0, read.stderr);
    assert.match(read.stdout, /^mimetype 0\n/);
    assert.match(read.stdout, /<a href="text\/c0001.xhtml">第一章 风起<\/a>/);
    assert.match(read.stdout, /<a href="text\/c0002.xhtml">第二章 云涌<\/a>/);
    assert.doesNotMatch(read.stdout, /简介|风停之后|第\d+章/);
    assert.match(read.stdout, /<dc:creator>某某<\/dc:creator>/);
    await page.close();
  });
});
