// Helpers for the workbench's browser tests: a book made through the
// bridge, the fake model service as the active provider, and page steps
// an author takes (open the book, pick a chapter, type).
import { dismissWelcome as setAsideWelcome, openHome, startFakeModel } from './harness.mjs';

export { startFakeModel };

/** Closes the welcome dialog (shown here: these tests save no key), waiting up to 5 s for it. */
export const dismissWelcome = (page) => setAsideWelcome(page, 5000);

/** Points an OpenAI-compatible provider at the fake service and activates it. */
export async function useFakeProvider(core, fakeUrl) {
  const p = await core.invoke('add_provider', { presetLabel: 'DeepSeek', activate: true });
  const id = p.id ?? p.provider?.id;
  await core.invoke('update_provider', { patch: { id, base_url: `${fakeUrl}/v1`, chat_model: 'fake-chat', embed_model: '' } });
  await core.invoke('set_active_provider', { providerId: id });
  return id;
}

/** A book with chapters (title → text), optionally in volumes; returns ids. */
export async function makeBook(core, title, chapters) {
  const project = await core.invoke('create_project', { title });
  const ids = [];
  let seq = 1;
  for (const [t, text] of chapters) {
    const c = await core.invoke('create_chapter', { projectId: project.id, title: t, seqNo: seq++ });
    if (text) await core.invoke('update_chapter', { chapter: { id: c.id, content: text } });
    ids.push(c.id);
  }
  return { projectId: project.id, ids };
}

export async function chapterText(core, id) {
  return (await core.invoke('get_chapter', { id }))?.content ?? null;
}

/** Opens the page, the book and the workbench. */
export async function openWorkbench(browser, core, title) {
  const { page, errors } = await openHome(browser, core);
  await page.getByRole('combobox', { name: '选择项目' }).selectOption({ label: title });
  await page.getByTestId('book-title').filter({ hasText: title }).waitFor();
  if (!page.url().endsWith('#/workspace')) await page.goto(`${core.origin}/#/workspace`);
  await page.getByTestId('book-title').filter({ hasText: title }).waitFor();
  return { page, errors };
}

export async function openChapter(page, title) {
  await page.getByTestId('chapter-row').filter({ hasText: title }).locator('.qn-chapter-title').click();
  await eventually(async () => (await page.getByLabel('章节标题').inputValue().catch(() => '')) === title);
  const area = page.getByLabel('正文');
  await area.waitFor();
  return area;
}

export async function confirmDialog(page, expectText) {
  const dialog = page.getByRole('alertdialog', { name: '请确认' });
  await dialog.waitFor();
  if (expectText) await dialog.getByText(expectText, { exact: false }).first().waitFor();
  const text = await dialog.innerText();
  await dialog.getByRole('button', { name: '确定' }).click();
  return text;
}

export async function waitForToast(page, text) {
  await page.locator('.qn-toast').filter({ hasText: text }).first().waitFor();
}

/** Polls until fn() resolves truthy (or fails after ms). */
export async function eventually(fn, ms = 10000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`condition not met in ${ms} ms (last: ${JSON.stringify(last)})`);
}

/** The element's box once layout has settled (the same on two reads a frame apart), for drags after a resize. */
export async function settledBox(locator, ms = 5000) {
  let last = null;
  return eventually(async () => {
    await locator.page().evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const box = await locator.boundingBox();
    const same = box && last && ['x', 'y', 'width', 'height'].every((k) => Math.abs(box[k] - last[k]) < 0.5);
    last = box;
    return same ? box : null;
  }, ms);
}

/** Answers the input dialog ("请输入") with its default text, or with `text`. */
export async function answerPrompt(page, text) {
  const dialog = page.getByRole('alertdialog', { name: '请输入' });
  await dialog.waitFor();
  if (text !== undefined) await dialog.locator('input').fill(text);
  await dialog.getByRole('button', { name: '确定' }).click();
}

