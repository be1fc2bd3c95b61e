// The task strip at the foot of every page, against the real quillnest and
// the fake model service: a memory build started on the memory page
// followed on another page, paused and resumed from the strip, its end told
// and dismissed; and a build cut off by a killed program offered on the
// bookshelf after the restart. Screenshots (QN_SHOTS) of the strip at the
// three window sizes, on the bookshelf and in each of the room's themes.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openHome, shotSizes, startBrowser, startCore } from './harness.mjs';
import { confirmDialog, eventually, makeBook, openChapter, openWorkbench, startFakeModel, useFakeProvider } from './workbench_support.mjs';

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

const text = (t) => ({ openai: { content: [t] } });
const planted = (title) =>
  text(JSON.stringify([{ target_type: 'foreshadowing', target_label: title, change_summary: `埋下${title}`, change: { title, description: '未解之谜', event: 'planted' } }]));

const strip = (page) => page.getByTestId('task-strip');
const row = (page, state) => strip(page).getByTestId('task-row').and(page.locator(`[data-state="${state}"]`));

async function pickTheme(page, label) {
  await page.getByRole('button', { name: '排版' }).click();
  await page.getByRole('radio', { name: label }).click();
  await page.getByRole('button', { name: '排版' }).click();
}

describe('task strip', () => {
  it('follows a memory build on every page, pauses and resumes it, and tells its end', async () => {
    const { projectId } = await makeBook(core, '灯下之书', [
      ['第一章 风起', '林川推开山门，晨雾尚未散尽。'],
      ['第二章 云涌', '赵四在渡口等他，古镜忽然发光。'],
      ['第三章 夜渡', '船到江心，月色如霜。'],
    ]);
    // The second chapter's summary never comes until the build is paused.
    await fake.script({ chat: [text('甲摘要'), planted('山门'), { ...text('迟到的摘要'), headerDelayMs: 60000 }] });
    const { page, errors } = await openWorkbench(browser, core, '灯下之书');
    assert.equal(await strip(page).count(), 0, 'nothing runs: no strip');

    await page.goto(`${core.origin}/#/memory`);
    await page.getByRole('button', { name: '开始建立记忆' }).click();
    await confirmDialog(page, '建立记忆？');

    // Elsewhere, the build and how far it is.
    await page.getByRole('link', { name: '大纲' }).or(page.getByRole('button', { name: '大纲' })).first().click();
    const running = row(page, 'running');
    await running.filter({ hasText: '正在为《灯下之书》建立记忆 · 1 / 3 章' }).waitFor({ timeout: 20000 });
    assert.equal(await running.getByRole('progressbar').getAttribute('aria-valuenow'), '33');
    await shotSizes(page, 'strip-running');

    // Paused from the strip: offered again with what remains.
    await running.getByRole('button', { name: '暂停' }).click();
    const waiting = row(page, 'waiting');
    await waiting.filter({ hasText: '《灯下之书》的记忆建立已暂停，已完成 1 / 3 章，还有 2 章' }).waitFor();
    assert.equal((await core.invoke('memory_build_state', { projectId })).next, 1);

    // A backup taken meanwhile: its end is told beside the offer, and the
    // strip's one line opens into the whole list.
    await core.invoke('backup_database', {});
    await strip(page).getByRole('button', { name: '全部 2 项' }).click();
    await page.getByTestId('task-list').getByTestId('task-row').filter({ hasText: '数据库已备份' }).waitFor();
    await page.goto(`${core.origin}/#/workspace`);
    await openChapter(page, '第一章 风起');
    for (const theme of ['明亮', '护眼', '夜间']) {
      await pickTheme(page, theme);
      await shotSizes(page, `strip-room-${theme}`);
    }
    await pickTheme(page, '明亮');
    await strip(page).getByRole('button', { name: '收起' }).click();
    await page.getByTestId('task-list').waitFor({ state: 'detached' });

    // Resumed from the strip, on this page; it ends with a notice the
    // author closes.
    await fake.script({ chat: [text('乙摘要'), planted('古镜'), text('丙摘要'), planted('渡口'), text('全书摘要')] });
    await waiting.getByRole('button', { name: '继续' }).click();
    const done = row(page, 'done').filter({ hasText: '《灯下之书》记忆建立完成：成功 3 章，生成提案 3 条' });
    await done.waitFor({ timeout: 30000 });
    assert.equal(await waiting.count(), 0, 'a finished build is offered no more');
    const summaries = await core.invoke('list_summaries', { projectId });
    assert.deepEqual(summaries.filter((s) => s.level === 'chapter').map((s) => s.content).sort(), ['丙摘要', '乙摘要', '甲摘要'].sort());
    await done.getByRole('button', { name: '关闭提示' }).click();
    await row(page, 'done').filter({ hasText: '数据库已备份' }).getByRole('button', { name: '关闭提示' }).click();
    await strip(page).waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('offers a build cut off by a killed program on the bookshelf after the restart', async () => {
    const first = await startCore();
    let second;
    try {
      await useFakeProvider(first, fake.url);
      const { projectId } = await makeBook(first, '断点之书', [
        ['第一章', '林川推开山门，晨雾尚未散尽。'],
        ['第二章', '赵四在渡口等他，古镜忽然发光。'],
      ]);
      await fake.script({ chat: [text('甲摘要'), planted('山门'), { ...text('迟到的摘要'), headerDelayMs: 60000 }] });
      await first.invoke('start_memory_build', { projectId });
      await eventually(async () => (await first.invoke('memory_build_state', { projectId }))?.next === 1);
      await first.stop({ signal: 'SIGKILL', keepData: true });

      second = await startCore({ home: first.home });
      const { page, errors } = await openHome(browser, second);
      const waiting = row(page, 'waiting').filter({ hasText: '《断点之书》的记忆建立因程序关闭而中断，已完成 1 / 2 章，还有 1 章' });
      await waiting.waitFor();
      await shotSizes(page, 'strip-bookshelf');
      await fake.script({ chat: [text('乙摘要'), planted('古镜'), text('全书摘要')] });
      await waiting.getByRole('button', { name: '继续' }).click();
      await row(page, 'done').filter({ hasText: '《断点之书》记忆建立完成' }).waitFor({ timeout: 30000 });
      assert.equal((await second.invoke('memory_build_state', { projectId })).status, 'done');
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await second?.stop();
      await first.stop();
    }
  });
});
