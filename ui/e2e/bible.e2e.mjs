// The story bible as an author uses it, against the real quillnest and the
// fake model service: the sample book and the welcome dialog, characters and
// the relationship graph, the world tree, the foreshadowing board.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { goto, openApp, selectBook, shot, startFakeModel, useFakeProvider, waitSelected } from './bible_support.mjs';
import { startBrowser, startCore } from './harness.mjs';
import { eventually } from './workbench_support.mjs';

let core;
let browser;
let fake;

before(async () => {
  core = await startCore();
  browser = await startBrowser();
  fake = await startFakeModel();
});

after(async () => {
  await browser?.close();
  await fake?.stop();
  await core?.stop();
});

/** A fresh book named `title` made through the bridge; returns its id. */
async function book(title) {
  return (await core.invoke('create_project', { title })).id;
}

describe('first run and the sample book', () => {
  it('shows the welcome dialog while no key is saved; its three choices', async () => {
    const page = await browser.context.newPage();
    await page.goto(core.url);
    const dialog = page.getByRole('dialog', { name: '欢迎使用灯芯文坊' });
    await dialog.waitFor({ timeout: 20000 });
    await shot(page, 'welcome');
    await dialog.getByRole('button', { name: '稍后再说' }).click();
    await dialog.waitFor({ state: 'detached' });

    await page.reload();
    await dialog.waitFor({ timeout: 20000 });
    await dialog.getByRole('button', { name: '前往设置 API Key →' }).click();
    await page.getByRole('heading', { name: '模型服务（BYOK）' }).waitFor();
    assert.match(page.url(), /#\/settings$/);

    await page.reload();
    await dialog.waitFor({ timeout: 20000 });
    await dialog.getByRole('button', { name: '先看示例项目' }).click();
    await dialog.waitFor({ state: 'detached' });
    await waitSelected(page, '示例项目 · 云隐剑歌');
    assert.match(page.url(), /#\/workspace$/);
    await page.close();
  });

  it('imports the sample twice from the shelf into two books with the whole story bible', async () => {
    const before = (await core.invoke('list_projects')).length;
    const { page, errors } = await openApp(browser, core);
    // The home page offers the import only while the shelf is empty: use the core's command twice instead.
    await core.invoke('create_sample_project');
    await core.invoke('create_sample_project');
    const projects = await core.invoke('list_projects');
    assert.equal(projects.length, before + 2);
    const sample = projects[0];
    assert.equal(sample.title, '示例项目 · 云隐剑歌');
    await page.reload();
    await page.getByText('我的作品').waitFor();
    await page.getByRole('button', { name: '稍后再说' }).click();
    await selectBook(page, sample.title);
    await goto(page, core, '/foreshadow');
    await page.getByTestId('foreshadow-open').getByText('半枚衡字玉佩').waitFor();
    await shot(page, 'foreshadow-sample');
    await goto(page, core, '/world');
    assert.equal(await page.getByTestId('world-entry').count(), 4);
    await shot(page, 'world-sample');
    await goto(page, core, '/outline');
    await page.getByRole('textbox', { name: '卷标题' }).and(page.locator('[value="第一卷 · 下山"]')).waitFor();
    assert.equal(await page.getByTestId('outline-chapter').count(), 2);
    await shot(page, 'outline-sample');
    await goto(page, core, '/characters');
    await page.getByTestId('character-card').filter({ hasText: '林晚' }).waitFor();
    await page.locator('.react-flow__node').first().waitFor();
    await shot(page, 'characters-sample');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('the home page of a new installation', () => {
  it('imports the sample from the empty shelf and again from the welcome dialog; a new book gets a style', async () => {
    const own = await startCore();
    try {
      const page = await browser.context.newPage();
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.goto(own.url);
      const welcome = page.getByRole('dialog', { name: '欢迎使用灯芯文坊' });
      await welcome.getByRole('button', { name: '稍后再说' }).click();
      await page.getByRole('button', { name: '导入示例项目' }).click();
      await waitSelected(page, '示例项目 · 云隐剑歌');
      await page.reload();
      await welcome.getByRole('button', { name: '先看示例项目' }).click();
      await welcome.waitFor({ state: 'detached' });
      await page.waitForFunction(
        () => document.querySelectorAll('select[aria-label="选择项目"] option[value]:not([value=""])').length === 2,
        null,
        { timeout: 15000 },
      );
      const titles = (await own.invoke('list_projects')).map((p) => p.title);
      assert.deepEqual(titles, ['示例项目 · 云隐剑歌', '示例项目 · 云隐剑歌']);

      await goto(page, own, '/');
      await page.locator('main').getByRole('button', { name: '新建项目' }).first().click();
      await page.getByPlaceholder('例如：星海执剑人').fill('风格新书');
      await page.getByRole('dialog', { name: '新建项目' }).getByRole('button', { name: '创建', exact: true }).click();
      const picker = page.getByRole('dialog', { name: '给这本书选一个写作风格' });
      const first = picker.locator('.qn-style-card').first();
      const style = (await first.locator('.qn-card-title').textContent()).trim();
      await first.click();
      await picker.waitFor({ state: 'detached' });
      await goto(page, own, '/workspace');
      const chosen = await page.waitForFunction(
        (name) =>
          [...document.querySelectorAll('select')].find((s) => [...s.options].some((o) => o.text === '不使用风格'))
            ?.selectedOptions[0]?.text === name,
        style,
        { timeout: 10000 },
      );
      assert.ok(await chosen.jsonValue());
      await shot(page, 'new-book-with-style');
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await own.stop();
    }
  });
});

describe('characters and relationships', () => {
  before(async () => {
    await useFakeProvider(core, fake.url);
  });

  it('creates a main character with aliases and state, names one and fills traits from a reference', async () => {
    const pid = await book('人物测试');
    const { page, errors } = await openApp(browser, core);
    await selectBook(page, '人物测试');
    await goto(page, core, '/characters');
    await page.getByRole('button', { name: '主要角色', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: '新增人物' });
    await dialog.getByRole('textbox', { name: '姓名' }).fill('顾长歌');
    await dialog.getByRole('textbox', { name: '别名' }).fill('长歌， 顾三 小顾');
    await dialog.getByRole('textbox', { name: '当前状态' }).fill('伤势=左臂骨折\n=忽略\n 修为 = 筑基三层 ');
    await dialog.getByRole('button', { name: '保存' }).click();
    await dialog.waitFor({ state: 'detached' });
    const card = page.getByTestId('character-card').filter({ hasText: '顾长歌' });
    await card.getByText('状态·修为').waitFor();
    const stored = (await core.invoke('list_characters', { projectId: pid }))[0];
    assert.deepEqual(stored.aliases, ['长歌', '顾三', '小顾']);
    assert.deepEqual(stored.current_state, { 伤势: '左臂骨折', 修为: '筑基三层' });

    // A secondary character, named by the assistant: the chips are model text, shown as text.
    await fake.script({
      defaults: {
        chatText: '[{"name":"沈青崖","reason":"清冷如崖"},{"name":"<b>叶</b>","reason":"一叶知秋"}]',
      },
    });
    await page.getByRole('button', { name: '次要角色', exact: true }).click();
    const d2 = page.getByRole('dialog', { name: '新增人物' });
    await d2.getByRole('button', { name: 'AI 起名' }).click();
    await d2.getByTestId('name-candidates').getByText('<b>叶</b>').waitFor();
    await d2.getByRole('button', { name: /沈青崖/ }).click();
    assert.equal(await d2.getByRole('textbox', { name: '姓名' }).inputValue(), '沈青崖');
    await fake.script({ defaults: { chatText: '{"appearance":"一袭白衣，眉间一点朱砂。"}' } });
    await d2.getByRole('textbox', { name: '参考角色' }).fill('像沉默寡言的独行剑客');
    await d2.getByRole('button', { name: '生成设定' }).click();
    await d2.getByText('一袭白衣，眉间一点朱砂。').waitFor();
    await d2.getByRole('button', { name: '保存' }).click();
    await page.getByTestId('character-row').filter({ hasText: '沈青崖' }).waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('refuses a relationship with one person on both sides; graph and list; positions kept; reset; secondary on request', async () => {
    const pid = await book('关系测试');
    const a = await core.invoke('upsert_character', { item: { project_id: pid, name: '甲', role_type: 'protagonist' } });
    const b = await core.invoke('upsert_character', { item: { project_id: pid, name: '乙', role_type: 'protagonist' } });
    await core.invoke('upsert_character', { item: { project_id: pid, name: '丙', role_type: 'supporting' } });
    const { page, errors } = await openApp(browser, core);
    await selectBook(page, '关系测试');
    await goto(page, core, '/characters');

    await page.getByRole('button', { name: '新增关系' }).click();
    const dialog = page.getByRole('dialog', { name: '新增关系' });
    await dialog.getByRole('combobox', { name: '人物 A' }).selectOption(a.id);
    await dialog.getByRole('combobox', { name: '人物 B' }).selectOption(a.id);
    await dialog.getByRole('button', { name: '保存' }).click();
    await page.getByText('请选择两个不同的人物').waitFor();
    await page.getByRole('button', { name: '确定' }).click();
    await dialog.getByRole('combobox', { name: '人物 B' }).selectOption(b.id);
    await dialog.getByRole('textbox', { name: '关系类型' }).fill('同盟');
    await dialog.getByRole('button', { name: '保存' }).click();
    await dialog.waitFor({ state: 'detached' });

    const graph = page.getByTestId('relationship-graph');
    await graph.locator('.react-flow__edge').first().waitFor();
    assert.equal(await graph.locator('.react-flow__node').count(), 2);
    await page.getByRole('checkbox', { name: /显示次要角色（当前 1 位未入图）/ }).check();
    await graph.locator('.react-flow__node').nth(2).waitFor();
    await page.getByRole('checkbox', { name: /显示次要角色/ }).uncheck();

    // Drag 甲 and reload: it stays where it was left.
    const node = graph.locator('.react-flow__node', { hasText: '甲' });
    const box = await node.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2 + 40, { steps: 8 });
    await page.mouse.up();
    await eventually(async () => (await core.invoke('list_graph_positions', { projectId: pid })).length === 1);
    const before = await node.getAttribute('style');
    await page.reload();
    // The book comes back with the reload (the session resumes).
    await page.getByRole('combobox', { name: '选择项目' }).locator('option:checked').filter({ hasText: '关系测试' }).waitFor({ state: 'attached' });
    await selectBook(page, '关系测试');
    await goto(page, core, '/characters');
    await graph.locator('.react-flow__node', { hasText: '甲' }).waitFor();
    assert.equal(await graph.locator('.react-flow__node', { hasText: '甲' }).getAttribute('style'), before);
    await graph.locator('.react-flow__node', { hasText: '甲' }).click();
    await page.getByTestId('focus-panel').getByText('同盟').waitFor();
    await page.getByText('已聚焦：甲，再次点击可取消').waitFor();
    await shot(page, 'characters-graph');
    await graph.locator('.react-flow__node', { hasText: '甲' }).click();
    await page.getByTestId('focus-panel').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: '重置布局' }).click();
    await eventually(async () => (await core.invoke('list_graph_positions', { projectId: pid })).length === 0);
    assert.notEqual(await graph.locator('.react-flow__node', { hasText: '甲' }).getAttribute('style'), before);

    await page.getByRole('button', { name: '列表' }).click();
    await page.getByText('甲 的关系').waitFor();
    assert.equal(await page.getByTestId('relationship-row').count(), 2); // listed under both main characters
    await shot(page, 'characters-list');
    await page.getByTestId('relationship-row').first().getByRole('button', { name: '删除' }).click();
    await page.getByText('甲 的关系').waitFor({ state: 'detached' });
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('the sample book with a model service', () => {
  before(async () => {
    await useFakeProvider(core, fake.url);
  });

  it('imports the sample and generates its next chapter', async () => {
    const { id } = await core.invoke('create_sample_project');
    await fake.script({ chat: [{ openai: { content: ['青石镇', '的晨雾', '还未散尽。'] } }], defaults: { chatText: '[]' } });
    const { page, errors } = await openApp(browser, core);
    await page.getByRole('combobox', { name: '选择项目' }).selectOption(id);
    await goto(page, core, '/workspace');
    await page.getByTestId('chapter-row').getByText('第二章 · 青石镇').click();
    await page.waitForFunction(() => document.querySelector('input[aria-label="章节标题"]')?.value === '第二章 · 青石镇', null, { timeout: 10000 });
    await shot(page, 'sample-workbench');
    await page.getByRole('button', { name: '生成本章' }).click();
    await page.getByTestId('pending-text').filter({ hasText: '青石镇的晨雾还未散尽。' }).waitFor({ timeout: 30000 });
    await page.getByRole('button', { name: '替换正文' }).click();
    await page.waitForFunction(
      () => [...document.querySelectorAll('textarea')].some((t) => t.value === '青石镇的晨雾还未散尽。'),
      null,
      { timeout: 10000 },
    );
    await shot(page, 'sample-generated');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('world settings and foreshadowing', () => {
  it('builds a three-level faction tree, lifts children on delete, filters by category', async () => {
    const pid = await book('世界测试');
    const { page, errors } = await openApp(browser, core);
    await selectBook(page, '世界测试');
    await goto(page, core, '/world');
    const add = async (title, category, parent) => {
      await page.getByRole('button', { name: '新增条目' }).click();
      const d = page.getByRole('dialog', { name: '新增条目' });
      await d.getByRole('combobox', { name: '类别' }).selectOption(category);
      await d.getByRole('textbox', { name: '标题' }).fill(title);
      if (parent) await d.getByRole('combobox', { name: '上级条目' }).selectOption({ label: parent });
      await d.getByRole('button', { name: '保存' }).click();
      await d.waitFor({ state: 'detached' });
    };
    await page.getByRole('button', { name: '新增条目' }).click();
    await page.getByRole('dialog', { name: '新增条目' }).getByRole('button', { name: '保存' }).click();
    await page.getByText('请填写标题').waitFor();
    await page.getByRole('button', { name: '确定' }).click();
    await page.getByRole('dialog', { name: '新增条目' }).getByRole('button', { name: '取消' }).click();

    await add('青云宗', '势力');
    await add('外门', '势力', '青云宗');
    await add('杂役院', '势力', '外门');
    await add('东境', '地理');
    await page.locator('.qn-tree-children .qn-tree-children').getByText('杂役院').waitFor();
    await shot(page, 'world-tree');

    // The editor never offers the entry itself or its descendants as parent.
    await page.getByTestId('world-entry').filter({ hasText: '青云宗' }).getByRole('button', { name: '编辑' }).click();
    const d = page.getByRole('dialog', { name: '编辑条目' });
    const options = await d.getByRole('combobox', { name: '上级条目' }).locator('option').allTextContents();
    assert.deepEqual(options, ['（无，作为顶层）']);
    await d.getByRole('button', { name: '取消' }).click();

    // The child is edited elsewhere (another page) after this page read it;
    // deleting its parent here lifts it and keeps that edit.
    const child = (await core.invoke('list_world_settings', { projectId: pid })).find((r) => r.title === '杂役院');
    await core.invoke('upsert_world_setting', { item: { ...child, content: '别处写下的内容' } });
    await page.getByTestId('world-entry').filter({ hasText: '外门' }).getByRole('button', { name: '删除' }).click();
    await page.getByText('其 1 个子条目将上移一级。').waitFor();
    await page.getByRole('button', { name: '确定' }).click();
    await page.getByText('外门').waitFor({ state: 'detached' });
    const rows = await core.invoke('list_world_settings', { projectId: pid });
    const top = rows.find((r) => r.title === '青云宗');
    assert.equal(rows.find((r) => r.title === '杂役院').parent_id, top.id);
    assert.equal(rows.find((r) => r.title === '杂役院').content, '别处写下的内容');

    await page.getByRole('combobox', { name: '类别筛选' }).selectOption('地理');
    assert.equal(await page.getByTestId('world-entry').count(), 1);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('records a thread in the current chapter, pays it off, edits and deletes it', async () => {
    const pid = await book('伏笔测试');
    await core.invoke('create_chapter', { projectId: pid, title: '古镜', seqNo: 1, volumeId: null });
    const { page, errors } = await openApp(browser, core);
    await selectBook(page, '伏笔测试');
    await goto(page, core, '/workspace');
    await page.getByTestId('chapter-row').locator('.qn-chapter-title', { hasText: '古镜' }).click();
    await goto(page, core, '/foreshadow');
    await page.getByRole('button', { name: '记录伏笔' }).click();
    const d = page.getByRole('dialog', { name: '记录伏笔' });
    await d.getByRole('textbox', { name: '伏笔标题' }).fill('古镜中的第二道倒影');
    await d.getByRole('button', { name: '保存' }).click();
    await page.getByTestId('foreshadow-open').getByText('古镜中的第二道倒影').waitFor();
    await page.getByTestId('foreshadow-open').getByText('埋于：古镜').waitFor();
    await page.getByRole('button', { name: '标记回收' }).click();
    await page.getByTestId('foreshadow-done').getByText('已回收').waitFor();
    await page.getByTestId('foreshadow-done').getByRole('button', { name: '编辑' }).click();
    const e = page.getByRole('dialog', { name: '编辑伏笔' });
    await e.getByRole('textbox', { name: '描述' }).fill('终章揭晓');
    await e.getByRole('button', { name: '保存' }).click();
    await page.getByText('终章揭晓').waitFor();
    await page.getByTestId('foreshadow-done').getByText('已回收').waitFor();
    await page.getByTestId('foreshadow-done').getByRole('button', { name: '删除' }).click();
    await page.getByRole('button', { name: '确定' }).click();
    await page.getByText('暂无记录').waitFor();
    assert.deepEqual(errors, []);
    await page.close();
  });
});
