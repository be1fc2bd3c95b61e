// Settings, the style workshop and the outline view as an author uses them,
// against the real quillnest and the fake model service.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { dismissWelcome, goto, openApp, selectBook, shot, startFakeModel } from './bible_support.mjs';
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

describe('model services settings', () => {
  it('adds a provider, saves a key, tests good and wrong keys, clears it, picks a model, backs up', async () => {
    const { page, errors } = await openApp(browser, core, '/settings');
    await page.getByText('尚未配置模型服务，点击下方「添加」开始。').waitFor();
    await page.getByRole('combobox', { name: '服务预设' }).selectOption('DeepSeek');
    await page.getByRole('button', { name: '＋ 添加' }).click();
    const card = page.getByTestId('provider-card');
    await card.getByText('当前使用').waitFor();
    await page.getByRole('combobox', { name: '服务预设' }).selectOption('DeepSeek');
    await page.getByRole('button', { name: '＋ 添加' }).click();
    await page.getByText('该预设已存在，可直接在上方卡片中修改配置').waitFor();
    await page.getByRole('button', { name: '确定' }).click();

    // Point the card at the fake service (a plain-http address on this machine: no warning).
    const address = card.getByRole('textbox', { name: '服务地址' });
    await card.getByText('高级选项：服务地址').click();
    // The address is stored, then the page reads the providers again (the
    // warning is drawn from that answer).
    let stored = false;
    const reread = page.waitForResponse((r) => {
      if (r.url().endsWith('/api/invoke/update_provider') && (r.request().postData() ?? '').includes(`${fake.url}/v1`)) stored = true;
      return stored && r.url().endsWith('/api/invoke/list_providers');
    });
    await address.fill(`${fake.url}/v1`);
    const { status } = await (await reread).json();
    assert.ok(Object.values(status).every((s) => !s.insecureBaseUrl));
    assert.equal(await card.getByTestId('insecure-warning').count(), 0);

    const keyField = card.getByRole('textbox', { name: 'API Key' }).or(card.locator('input[type=password]'));
    assert.equal(await keyField.getAttribute('autocomplete'), 'new-password');
    await keyField.fill('sk-test-1234567890abcdef');
    await card.getByRole('button', { name: '保存 Key' }).click();
    await card.getByText('✓ Key 已保存并验证（sk-tes…cdef）').waitFor();
    assert.equal(await keyField.inputValue(), '');
    await card.getByText('Key 已保存', { exact: true }).waitFor();
    // The fake lists its models once the key is saved; refresh the list and pick one.
    await card.getByTestId('model-list').locator('.qn-model-item').first().waitFor();
    await card.getByRole('button', { name: '↻ 刷新' }).click();
    await card.getByRole('button', { name: '↻ 刷新' }).waitFor();
    await card.getByTestId('model-list').locator('.qn-model-item').first().waitFor();
    const model = (await card.getByTestId('model-list').locator('.qn-model-item span').first().textContent()).trim();
    await card.getByTestId('model-list').locator('.qn-model-item').first().click();
    await eventually(async () => (await core.invoke('list_providers')).providers[0]?.chat_model === model);
    await shot(page, 'settings-provider');

    await fake.script({ defaults: { chatText: 'OK' } });
    await card.getByRole('button', { name: '测试连接' }).click();
    await card.getByTestId('test-result').getByText(/✓ Chat 连接成功/).waitFor();
    await fake.script({ chat: [{ status: 401, json: { error: { message: 'invalid api key' } } }] });
    await card.getByRole('button', { name: '测试连接' }).click();
    await card.getByTestId('test-result').getByText(/✗ 连接失败（Key sk-tes…cdef）/).waitFor();

    // A short key is shown only as "已保存".
    await keyField.fill('short-key');
    await card.getByRole('button', { name: '保存 Key' }).click();
    await card.getByText('✓ Key 已保存并验证（已保存）').waitFor();
    await card.getByRole('button', { name: '清除' }).click();
    await card.getByText('未配置 Key').waitFor();

    await page.getByRole('button', { name: '立即备份' }).click();
    await page.getByTestId('backup-message').getByText(/✓ 已备份到：.*quillnest-backup-/).waitFor();
    await page.getByText(/上次备份：/).waitFor();
    await page.getByRole('button', { name: '检查更新' }).click();
    // Offline, in the author's words and with what to do; libcurl's text only as the detail.
    await page.getByText(/^检查更新失败：无法连接更新服务：服务器无法到达或拒绝连接（.*）。请检查网络连接和代理设置后重试$/).waitFor();
    await page.getByRole('button', { name: '确定' }).click();
    await shot(page, 'settings');
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('checks for updates with and without a newer version', async () => {
    const { version } = await core.invoke('app_info');
    let offered = version;
    const service = createServer((req, res) => {
      if (req.url !== '/updates/latest.json') {
        res.statusCode = 404;
        res.end();
        return;
      }
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify({ version: offered, notes: '', platforms: { 'linux-x86_64': { url: 'http://127.0.0.1:1/x', signature: '' } } }));
    });
    await new Promise((r) => service.listen(0, '127.0.0.1', r));
    await core.invoke('kv_set', { key: 'update_base_url', value: `http://127.0.0.1:${service.address().port}` });
    try {
      const { page, errors } = await openApp(browser, core, '/settings');
      const status = page.getByTestId('update-status');
      await page.getByRole('button', { name: '检查更新' }).click();
      const alert = page.getByRole('alertdialog', { name: '提示' });
      await alert.getByText(`当前已是最新版本（v${version}）。`).waitFor();
      await alert.getByRole('button', { name: '确定' }).click();
      await status.getByText(/已是最新版本 · 上次检查/).waitFor();
      offered = 'v99.0.0'; // a "v" in the manifest is never shown twice
      await page.getByRole('button', { name: '检查更新' }).click();
      const confirm = page.getByRole('alertdialog', { name: '请确认' });
      await confirm.getByText(`发现新版本 99.0.0（当前 ${version}）`, { exact: false }).waitFor();
      await confirm.getByRole('button', { name: '取消' }).click();
      await status.getByText(`发现新版本 v99.0.0（当前 v${version}）`, { exact: false }).waitFor();
      await status.getByRole('button', { name: '立即更新' }).waitFor();
      assert.deepEqual(errors, []);
      await page.close();
    } finally {
      await core.invoke('kv_set', { key: 'update_base_url', value: 'http://127.0.0.1:1' });
      await new Promise((r) => service.close(r));
    }
  });

  it('warns about a plain-http address that is not on this machine', async () => {
    const { page } = await openApp(browser, core, '/settings');
    const card = page.getByTestId('provider-card').first();
    await card.getByRole('button', { name: '配置' }).click();
    await card.getByText('高级选项：服务地址').click();
    await card.getByRole('textbox', { name: '服务地址' }).fill('http://example.com/v1');
    await card.getByTestId('insecure-warning').waitFor();
    await card.getByRole('textbox', { name: '服务地址' }).fill(`${fake.url}/v1`);
    await card.getByTestId('insecure-warning').waitFor({ state: 'detached' });
    await page.close();
  });
});

describe('style workshop', () => {
  it('designs from a sentence, edits rules up to five, saves; deleting the active style leaves none active', async () => {
    const { page, errors } = await openApp(browser, core, '/styles');
    await fake.script({
      defaults: {
        chatText: JSON.stringify({
          excerpts: [
            { scene: '对话', text: '“走。”他只说了一个字。' },
            { scene: '环境', text: '<i>雨</i>落在青石板上，碎成一地银光。' },
          ],
          rules: ['第三人称'],
        }),
      },
    });
    await page.getByRole('textbox', { name: '你想要什么风格？' }).fill('冷峻、干脆的武侠');
    await page.getByRole('button', { name: '生成风格' }).click();
    const editor = page.getByRole('dialog', { name: '风格片段编辑' });
    await editor.getByText('<i>雨</i>', { exact: false }).or(editor.locator('textarea')).first().waitFor({ timeout: 20000 });
    assert.equal(await editor.getByTestId('style-excerpt').count(), 2);
    assert.equal(await editor.locator('i').count(), 0);
    for (let i = 0; i < 4; i++) await editor.getByRole('button', { name: '添加约束' }).click();
    await editor.getByRole('button', { name: '添加约束' }).waitFor({ state: 'detached' });
    for (let i = 1; i < 5; i++) await editor.getByPlaceholder(`约束 ${i + 1}`).fill(`规则${i + 1}`);
    await shot(page, 'style-editor');
    await editor.getByRole('button', { name: '保存' }).click();
    await page.getByText('请填写风格名称').waitFor();
    await page.getByRole('button', { name: '确定' }).click();
    await editor.getByRole('textbox', { name: '风格名称' }).fill('冷峻武侠');
    await editor.getByRole('button', { name: '保存' }).click();
    await editor.waitFor({ state: 'detached' });
    const row = page.getByTestId('style-row').filter({ hasText: '冷峻武侠' });
    await row.getByText('范文片段 2 段（对话×1 环境×1）· 硬约束 5 条').waitFor();
    await shot(page, 'styles');
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('style workshop: presets, distillation, rewriting, the active style', () => {
  it('uses a preset, distils from a reference, rewrites a passage by feedback, deletes the active style', async () => {
    const book = await core.invoke('create_project', { title: '风格之书' });
    const { page, errors } = await openApp(browser, core);
    await selectBook(page, '风格之书');
    await goto(page, core, '/styles');
    const preset = page.getByTestId('style-preset').first();
    await preset.waitFor();
    const presetName = (await preset.locator('.qn-card-title').textContent()).trim();
    await preset.getByRole('button', { name: '使用', exact: true }).click();
    const editor = page.getByRole('dialog', { name: '风格片段编辑' });
    await editor.waitFor();
    assert.equal((await core.invoke('list_style_templates')).filter((x) => x.name === presetName).length, 0);
    await editor.getByRole('button', { name: '保存' }).click();
    await editor.waitFor({ state: 'detached' });
    await preset.getByRole('button', { name: '直接使用' }).click();
    await page.getByTestId('style-row').filter({ hasText: presetName }).getByText('使用中').waitFor();

    await fake.script({ defaults: { chatText: JSON.stringify({ excerpts: [{ scene: '心理', text: '他想，也许从来就没有回头路。' }], rules: [] }) } });
    await page.getByRole('textbox', { name: '参考文本' }).fill('一段参考文本。'.repeat(20));
    await page.getByRole('button', { name: '从参考文本蒸馏风格' }).click();
    await editor.getByTestId('style-excerpt').first().waitFor({ timeout: 20000 });
    await fake.script({ defaults: { chatText: '他想，回头路早就被雪埋了。' } });
    const ex = editor.getByTestId('style-excerpt').first();
    await ex.getByPlaceholder('调整反馈，如「再冷峻点」「节奏再快些」').fill('再冷峻点');
    await ex.getByRole('button', { name: '按反馈重写' }).click();
    await page.waitForFunction(() => [...document.querySelectorAll('textarea')].some((t) => t.value === '他想，回头路早就被雪埋了。'), null, { timeout: 20000 });
    await editor.getByRole('button', { name: '取消' }).click();

    // Deleting the style in use leaves the book without one.
    const row = page.getByTestId('style-row').filter({ hasText: presetName });
    await row.getByRole('button', { name: '删除' }).click();
    await page.getByRole('button', { name: '确定' }).click();
    await row.waitFor({ state: 'detached' });
    await goto(page, core, '/workspace');
    const chosen = await page.waitForFunction(() =>
      [...document.querySelectorAll('select')].find((s) => [...s.options].some((o) => o.text === '不使用风格'))?.selectedOptions[0]?.text,
    );
    assert.equal(await chosen.jsonValue(), '不使用风格');
    void book;
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe('outline and memory', () => {
  it('autosaves the book outline into the book it was typed for across a switch; volumes; summaries', async () => {
    const a = await core.invoke('create_project', { title: '大纲甲' });
    const b = await core.invoke('create_project', { title: '大纲乙' });
    const vol = await core.invoke('create_volume', { projectId: a.id, title: '第一卷', seqNo: 1 });
    const ch = await core.invoke('create_chapter', { projectId: a.id, title: '开篇', seqNo: 1, volumeId: vol.id });
    await core.invoke('upsert_summary', { projectId: a.id, level: 'chapter', scopeRefIds: [ch.id], content: '旧摘要' });
    const { page, errors } = await openApp(browser, core);
    await selectBook(page, '大纲甲');
    await goto(page, core, '/outline');
    const outline = page.getByRole('textbox', { name: '全书大纲' });
    await outline.fill('主线：甲书');
    await selectBook(page, '大纲乙'); // within 600 ms
    // Leaving the book sends its pending outline; it lands on that book only.
    const projects = await eventually(async () => {
      const list = await core.invoke('list_projects');
      return list.find((p) => p.id === a.id).book_outline === '主线：甲书' && list;
    });
    assert.ok(!projects.find((p) => p.id === b.id).book_outline);

    await selectBook(page, '大纲甲');
    await goto(page, core, '/outline');
    await page.getByRole('button', { name: '新建卷' }).click();
    await page.getByRole('button', { name: '确定' }).click();
    await page.getByRole('textbox', { name: '卷标题' }).nth(1).waitFor();
    await page.getByTestId('volume-section').first().getByRole('button', { name: '删除卷' }).click();
    await page.getByRole('button', { name: '确定' }).click();
    await page.getByTestId('unassigned-section').getByText('开篇').waitFor();
    assert.equal((await core.invoke('list_chapter_heads', { projectId: a.id }))[0].seq_no, 1);

    // Renames here and in the workbench's chapter list show on both pages without a reload.
    const row = page.getByTestId('outline-chapter');
    await row.getByTitle('重命名本章').click();
    await row.getByRole('textbox', { name: '章节标题' }).fill('开篇·改');
    await row.getByRole('textbox', { name: '章节标题' }).press('Enter');
    await row.getByRole('button', { name: '开篇·改' }).waitFor();
    await row.getByRole('button', { name: '开篇·改' }).click(); // opens it in the workbench
    await page.waitForFunction(() => document.querySelector('input[aria-label="章节标题"]')?.value === '开篇·改', null, { timeout: 10000 });
    const listRow = page.getByTestId('chapter-row').filter({ hasText: '开篇·改' });
    await listRow.getByTitle('双击可重命名').dblclick();
    await page.locator('input.qn-rename').fill('开篇·再改');
    await page.locator('input.qn-rename').press('Enter');
    await page.waitForFunction(() => document.querySelector('input[aria-label="章节标题"]')?.value === '开篇·再改', null, { timeout: 10000 });
    await page.getByRole('link', { name: '大纲', exact: true }).click();
    await page.getByTestId('outline-chapter').getByRole('button', { name: '开篇·再改' }).waitFor();
    // A title typed in the editor and left within the autosave delay.
    await page.goBack();
    await page.locator('input[aria-label="章节标题"]').fill('开篇·三改');
    await page.getByRole('link', { name: '大纲', exact: true }).click();
    await page.getByTestId('outline-chapter').getByRole('button', { name: '开篇·三改' }).waitFor();
    assert.equal((await core.invoke('list_chapter_heads', { projectId: a.id }))[0].title, '开篇·三改');

    await page.getByRole('button', { name: /AI 记忆摘要/ }).click();
    const card = page.getByTestId('summary-card');
    await card.getByText('章节摘要 · 第1章《开篇·三改》').waitFor();
    await card.locator('textarea').fill('新摘要');
    await card.getByText(/已保存/).waitFor();
    await shot(page, 'outline');
    await page.reload();
    // The book open before the reload comes back with it.
    await page.getByRole('combobox', { name: '选择项目' }).locator('option:checked').filter({ hasText: '大纲甲' }).waitFor({ state: 'attached' });
    const summaries = await core.invoke('list_summaries', { projectId: a.id });
    assert.equal(summaries[0].content, '新摘要');
    await dismissWelcome(page);
    await selectBook(page, '大纲甲');
    await goto(page, core, '/outline');
    await page.getByRole('button', { name: /AI 记忆摘要/ }).click();
    assert.equal(await page.getByTestId('summary-card').locator('textarea').inputValue(), '新摘要');
    assert.deepEqual(errors, []);
    await page.close();
  });
});
