// Building a book's memory as an author would, against the real quillnest
// and the fake model service: a small TXT imported through the page, the
// memory build offered for the imported chapters with its estimate,
// confirmed, followed to the end, and its proposals found in the queue
// grouped by chapter; and a build cut off by a killed program offered
// again after the restart and finished where it stopped.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openHome, shotSizes, startBrowser, startCore } from './harness.mjs';
import { confirmDialog, eventually, makeBook, openWorkbench, startFakeModel, useFakeProvider } from './workbench_support.mjs';

let core;
let browser;
let fake;

before(async () => {
  core = await startCore();
  fake = await startFakeModel();
  browser = await startBrowser();
  await useFakeProvider(core, fake.url);
});

after(async () => {
  await browser?.close();
  await fake?.stop();
  await core?.stop();
});

const BOOK = ['第一章 风起', '雪落青石镇，林川推开山门。', '第二章 云涌', '赵四在渡口等他，古镜忽然发光。'].join('\n');

const text = (t) => ({ openai: { content: [t] } });
const planted = (title) =>
  text(JSON.stringify([{ target_type: 'foreshadowing', target_label: title, change_summary: `埋下${title}`, change: { title, description: '未解之谜', event: 'planted' } }]));

const openOutline = (page) => page.getByRole('link', { name: '大纲' }).or(page.getByRole('button', { name: '大纲' })).first().click();
const memoryBadges = (page) => page.getByRole('button', { name: /AI 记忆摘要/ });

describe('memory build', () => {
  it('builds the memory of an imported book and fills the proposal queue by chapter', async () => {
    // One request at a time, in chapter order: summary, then extraction.
    // The second summary takes a while, so the progress can be seen.
    await fake.script({ chat: [text('第一章摘要'), planted('山门'), { ...text('第二章摘要'), headerDelayMs: 2500 }, planted('古镜')] });

    const { page, errors } = await openHome(browser, core);
    await page.getByRole('button', { name: '导入书稿' }).click();
    await page.getByLabel('选择要导入的文件').setInputFiles({ name: '青石镇.txt', mimeType: 'text/plain', buffer: Buffer.from(BOOK) });
    await page.getByTestId('import-summary').filter({ hasText: '2 章' }).waitFor();
    await page.getByRole('button', { name: '导入 2 章' }).click();

    // The build is offered for the chapters just written, with its cost.
    await page.waitForURL(/#\/memory\?/);
    await page.getByTestId('memory-imported').filter({ hasText: '已导入 2 章' }).waitFor();
    const estimate = page.getByTestId('memory-estimate');
    await estimate.filter({ hasText: '4 次：摘要 2、提案提取 2' }).waitFor();
    assert.match(await estimate.innerText(), /输入约 [\d,]+，输出约 [\d,]+/);
    await shotSizes(page, 'memory-offer');

    await page.getByRole('button', { name: '开始建立记忆' }).click();
    await confirmDialog(page, '为第 1–2 章（2 章）建立记忆？');
    const progress = page.getByTestId('memory-progress');
    await progress.filter({ hasText: '1 / 2 章' }).waitFor();
    assert.match(await page.getByTestId('memory-eta').innerText(), /^剩余约 \d+ 秒$/);
    await shotSizes(page, 'memory-running');
    await page.getByTestId('memory-ended').filter({ hasText: '记忆建立完成：成功 2 章，生成提案 2 条' }).waitFor({ timeout: 30000 });
    await shotSizes(page, 'memory-done');

    const [book] = await core.invoke('list_projects');
    const chapters = await core.invoke('list_chapters', { projectId: book.id });
    assert.deepEqual(
      chapters.map((c) => c.status),
      ['draft', 'draft'],
    );
    const summaries = await core.invoke('list_summaries', { projectId: book.id });
    assert.deepEqual(summaries.map((s) => s.content).sort(), ['第一章摘要', '第二章摘要']);

    await page.getByRole('button', { name: '去写作工作台审阅提案' }).click();
    await page.waitForURL(/#\/workspace$/);
    await page.getByRole('tab', { name: /提案/ }).click();
    await page.getByText('待审核更新提案（2）').waitFor();
    assert.deepEqual(await page.getByTestId('proposal-group').allTextContents(), ['第1章《第一章 风起》（1）', '第2章《第二章 云涌》（1）']);
    await shotSizes(page, 'memory-queue');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('resumes a build cut off by a killed program where it stopped', async () => {
    const first = await startCore();
    let second;
    try {
      await useFakeProvider(first, fake.url);
      const { projectId } = await makeBook(first, '断点之书', [
        ['甲', '林川推开山门，晨雾尚未散尽。'],
        ['乙', '赵四在渡口等他，古镜忽然发光。'],
      ]);
      // The second chapter's summary never comes: the program is killed while it waits.
      await fake.script({ chat: [text('甲摘要'), planted('山门'), { ...text('迟到的摘要'), headerDelayMs: 60000 }] });
      await first.invoke('start_memory_build', { projectId });
      await eventually(async () => (await first.invoke('memory_build_state', { projectId }))?.next === 1);
      await first.stop({ signal: 'SIGKILL', keepData: true });

      second = await startCore({ home: first.home });
      await fake.script({ chat: [text('乙摘要'), planted('古镜')] });
      const { page, errors } = await openWorkbench(browser, second, '断点之书');
      await openOutline(page);
      // Offered at the top of the outline, above the chapters.
      const offer = page.getByTestId('memory-resume-offer');
      await offer.filter({ hasText: '还有 1 章待建立' }).waitFor();
      const [offerBox, rowsBox] = [await offer.boundingBox(), await page.getByTestId('unassigned-section').boundingBox()];
      assert.ok(offerBox.y < rowsBox.y, 'the offer comes before the chapter rows');
      await shotSizes(page, 'memory-offer-outline');
      await offer.getByRole('button', { name: '继续建立记忆（已完成 1/2 章）…' }).click();
      const paused = page.getByTestId('memory-paused');
      await paused.filter({ hasText: '上次的记忆建立因程序关闭而中断，已完成 1 / 2 章' }).waitFor();
      // What remains, not a new build's full estimate and start button.
      assert.match(await page.getByTestId('memory-remaining').innerText(), /^剩余 1 章/);
      assert.equal(await page.getByRole('button', { name: '开始建立记忆' }).count(), 0);
      assert.equal(await page.getByTestId('memory-estimate').count(), 0);
      await shotSizes(page, 'memory-interrupted');
      await paused.getByRole('button', { name: '继续' }).click();
      await page.getByTestId('memory-ended').filter({ hasText: '成功 2 章，生成提案 2 条' }).waitFor({ timeout: 30000 });
      const summaries = await second.invoke('list_summaries', { projectId });
      assert.deepEqual(summaries.map((s) => s.content).sort(), ['乙摘要', '甲摘要'].sort());
      // Finished: the outline offers it no more.
      await openOutline(page);
      await memoryBadges(page).filter({ hasText: '章 2' }).waitFor();
      assert.equal(await page.getByTestId('memory-resume-offer').count(), 0);
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await second?.stop();
      await first.stop();
    }
  });

  it('brings the memory section of the outline up to date when a build ends while it is open', async () => {
    const { projectId } = await makeBook(core, '大纲之书', [
      ['甲', '林川推开山门，晨雾尚未散尽。'],
      ['乙', '赵四在渡口等他，古镜忽然发光。'],
    ]);
    const { page, errors } = await openWorkbench(browser, core, '大纲之书');
    await openOutline(page);
    await memoryBadges(page).filter({ hasText: '章 0' }).waitFor();
    // Built from elsewhere (the command line, another page): the outline follows when it ends.
    await fake.script({ chat: [text('甲摘要'), planted('山门'), text('乙摘要'), planted('古镜')] });
    await core.invoke('start_memory_build', { projectId });
    await memoryBadges(page).filter({ hasText: '章 2' }).waitFor({ timeout: 30000 });
    await memoryBadges(page).click();
    await page.getByText('乙摘要').waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });
});
