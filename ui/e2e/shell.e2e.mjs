// The shell as an author meets it, against the real quillnest: the page
// boots, a book is created from the home page and opened, the project
// selector switches books, a failing command shows "提示" with its message,
// and a second page takes the live session from the first.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { dismissWelcome, openHome, shot, sqlite, startBrowser, startCore } from './harness.mjs';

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

// No provider has a key here: the first-run welcome comes up and is set aside.
const openPage = () => openHome(browser, core);

async function createBook(page, title) {
  await page.locator('main').getByRole('button', { name: '新建项目' }).first().click();
  const field = page.getByPlaceholder('例如：星海执剑人');
  await field.fill(title);
  await field.press('Enter');
  await page.getByTestId('book-title').filter({ hasText: title }).waitFor();
  // A new book offers the built-in styles; this walk leaves the choice for later.
  const later = page.getByRole('button', { name: '暂不选择' });
  try {
    await later.waitFor({ timeout: 3000 });
    await later.click();
  } catch {
    // no picker shown
  }
}

describe('application shell', () => {
  it('boots to an empty shelf with the product name and no window buttons', async () => {
    const { page, errors } = await openPage();
    assert.equal(await page.title(), '灯芯文坊');
    await page.getByText('书架还空着').waitFor();
    assert.equal(await page.getByRole('button', { name: '最小化' }).count(), 0);
    // The token left the address, and the version comes from the core.
    assert.equal(new URL(page.url()).hash, '#/');
    await page.locator('.qn-version').filter({ hasText: /^v\d+\.\d+\.\d+/ }).waitFor();
    await shot(page, 'home-empty');
    // With no book open, 设置 still leads back to the bookshelf.
    await page.getByRole('link', { name: '设置' }).click();
    await page.waitForURL(/#\/settings$/);
    await page.getByRole('link', { name: '书架' }).click();
    await page.getByText('书架还空着').waitFor();
    assert.equal(new URL(page.url()).hash, '#/');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('creates books from the home page, opens them, switches with the selector and deletes the open one', async () => {
    const { page, errors } = await openPage();
    await createBook(page, '星海执剑人');
    assert.match(page.url(), /#\/workspace$/);
    const selector = page.getByRole('combobox', { name: '选择项目' });
    assert.equal(await selector.locator('option:checked').textContent(), '星海执剑人');
    await shot(page, 'workspace');

    await page.getByRole('link', { name: '设置' }).click();
    await selector.selectOption({ label: '— 选择项目 —' });
    await page.getByText('我的作品').waitFor();
    await createBook(page, '云隐剑歌');

    await selector.selectOption({ label: '星海执剑人' });
    await page.getByTestId('book-title').filter({ hasText: '星海执剑人' }).waitFor();
    assert.match(page.url(), /#\/workspace$/);

    await selector.selectOption({ label: '— 选择项目 —' });
    await page.getByText('我的作品').waitFor();
    assert.equal(await page.locator('.qn-project-card').count(), 2);
    // Project navigation is dimmed without a book.
    await page.getByText('大纲').hover();
    assert.equal(await page.getByText('大纲').getAttribute('title'), '请先在上方选择项目');
    await shot(page, 'home-books');

    // The books survive a reload (a new page boots from the core again).
    await page.reload();
    await page.locator('.qn-project-card').nth(1).waitFor();
    await dismissWelcome(page);

    // Deleting the open book from the home page closes it.
    await selector.selectOption({ label: '云隐剑歌' });
    await page.getByTestId('book-title').filter({ hasText: '云隐剑歌' }).waitFor();
    await page.evaluate(() => (location.hash = '#/'));
    const card = page.locator('.qn-project-card').filter({ hasText: '云隐剑歌' });
    await card.hover();
    await card.getByRole('button', { name: '删除' }).click();
    const confirm = page.getByRole('alertdialog', { name: '请确认' });
    assert.match(await confirm.textContent(), /确定删除项目《云隐剑歌》？其全部章节数据将被清除，此操作不可恢复。/);
    await confirm.getByRole('button', { name: '确定' }).click();
    await card.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.qn-project-card').count(), 1);
    assert.equal(await selector.inputValue(), '');
    assert.match(page.url(), /#\/$/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("moves a book's 更新于 on the bookshelf when its text is written", async () => {
    const project = await core.invoke('create_project', { title: '旧日之书' });
    const chapter = await core.invoke('create_chapter', { projectId: project.id, title: '第一章', seqNo: 1 });
    sqlite(core.dbPath, `UPDATE projects SET updated_at = 86400000 WHERE id = '${project.id}';`);
    const { page, errors } = await openPage();
    const card = page.locator('.qn-project-card').filter({ hasText: '旧日之书' });
    await card.filter({ hasText: '更新于 1970' }).waitFor();
    // Written while the bookshelf is away (as the editor's autosave does).
    await page.getByRole('link', { name: '设置' }).click();
    await core.invoke('update_chapter', { chapter: { id: chapter.id, content: '新写的一段。' } });
    await page.getByRole('link', { name: '书架' }).click();
    await card.filter({ hasText: `更新于 ${new Date().getFullYear()}` }).waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('shows a failing command in the alert dialog "提示" with its message', async () => {
    const { page } = await openPage();
    // The database refuses new books from now on, as a full disk would.
    sqlite(core.dbPath, "CREATE TRIGGER e2e_refuse BEFORE INSERT ON projects BEGIN SELECT RAISE(ABORT, '磁盘空间不足'); END;");
    try {
      await page.locator('main').getByRole('button', { name: '新建项目' }).first().click();
      const field = page.getByPlaceholder('例如：星海执剑人');
      await field.fill('写不进去的书');
      await page.getByRole('dialog', { name: '新建项目' }).getByRole('button', { name: '创建', exact: true }).click();
      const dialog = page.getByRole('alertdialog', { name: '提示' });
      await dialog.waitFor();
      assert.match(await dialog.textContent(), /创建项目失败：.*磁盘空间不足/);
      await shot(page, 'alert');
      await dialog.getByRole('button', { name: '确定' }).click();
      await dialog.waitFor({ state: 'detached' });
      // The failed book was not added, and the typed name is still there to retry.
      assert.equal(await field.inputValue(), '写不进去的书');
    } finally {
      sqlite(core.dbPath, 'DROP TRIGGER e2e_refuse;');
    }
    await page.close();
  });

  it('starts past a damaged earlier database and tells once where it was set aside', async () => {
    const damaged = await startCore({ dataFiles: { 'plotmill.db': '这不是数据库。'.repeat(200) } });
    try {
      const page = await browser.context.newPage();
      await page.goto(damaged.url);
      const dialog = page.getByRole('alertdialog', { name: '提示' });
      await dialog.waitFor({ timeout: 20000 });
      const text = await dialog.textContent();
      assert.match(text, /旧版数据库文件无法读取，未能导入/);
      assert.ok(text.includes(join(damaged.dataDir, 'plotmill.db.unreadable-')), text);
      await shot(page, 'startup-notice');
      await dialog.getByRole('button', { name: '确定' }).click();
      await page.getByText('我的作品').waitFor();
      // Told once: a reload shows the shelf without it.
      await page.reload();
      await page.getByText('我的作品').waitFor({ timeout: 20000 });
      await dismissWelcome(page);
      assert.equal(await dialog.count(), 0);
      await page.close();
    } finally {
      await damaged.stop();
    }
  });

  it('lets one page be live: the older page stops and can take over again', async () => {
    const first = await openPage();
    const second = await openPage();
    const resume = first.page.getByRole('button', { name: '在此处继续' });
    await resume.waitFor();
    assert.equal(await second.page.getByRole('button', { name: '在此处继续' }).count(), 0);
    await shot(first.page, 'session-lost');
    await resume.click();
    await resume.waitFor({ state: 'detached' });
    await second.page.getByRole('button', { name: '在此处继续' }).waitFor();
    await first.page.close();
    await second.page.close();
  });
});
