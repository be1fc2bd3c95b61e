// The writing room's look, against the real quillnest: each theme reaches
// the title bar and the sidebar, its secondary text and the white text on
// its filled buttons read at 4.5:1 or more, and 段首缩进两字 shows two
// characters whether or not the text's paragraphs begin with full-width
// spaces. Screenshots of each theme at the three window sizes (QN_SHOTS).
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { shotSizes, startBrowser, startCore } from './harness.mjs';
import { makeBook, openChapter, openWorkbench } from './workbench_support.mjs';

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

// Runs in the page: the contrast of an element's text against the first
// opaque background behind it (WCAG's relative luminance).
function contrastOf(el) {
  const rgb = (c) => (c.match(/[\d.]+/g) ?? []).map(Number);
  const lum = ([r, g, b]) =>
    [r, g, b].map((v) => (v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4).reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  let bg = null;
  for (let n = el; n && !bg; n = n.parentElement) {
    const c = rgb(getComputedStyle(n).backgroundColor);
    if (c.length === 3 || (c.length === 4 && c[3] === 1)) bg = c.slice(0, 3);
  }
  const [a, b] = [lum(rgb(getComputedStyle(el).color)), lum(bg ?? [255, 255, 255])].sort((x, y) => y - x);
  return Math.round(((a + 0.05) / (b + 0.05)) * 100) / 100;
}

const backgroundLuminance = (el) => {
  const [r, g, b] = getComputedStyle(el).backgroundColor.match(/[\d.]+/g).map(Number);
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
};

describe('the writing room', () => {
  it('carries its theme to the title bar and sidebar, with readable secondary text and buttons', async () => {
    await makeBook(core, '主题之书', [['第一章 夜渡', '　　船到江心。']]);
    const { page, errors } = await openWorkbench(browser, core, '主题之书');
    await openChapter(page, '第一章 夜渡');
    const pick = async (label) => {
      await page.getByRole('button', { name: '排版' }).click();
      await page.getByRole('radio', { name: label }).click();
      await page.getByRole('button', { name: '排版' }).click();
    };
    for (const [label, dark] of [
      ['明亮', false],
      ['护眼', false],
      ['夜间', true],
    ]) {
      await pick(label);
      const bar = await page.locator('.qn-titlebar').evaluate(backgroundLuminance);
      const side = await page.locator('.qn-sidebar').evaluate(backgroundLuminance);
      assert.equal(bar < 0.2, dark, `${label}: title bar luminance ${bar}`);
      assert.equal(side < 0.2, dark, `${label}: sidebar luminance ${side}`);
      const readings = {
        sidebar: await page.locator('.qn-brand-tag').evaluate(contrastOf),
        list: await page.getByTestId('book-totals').evaluate(contrastOf),
        button: await page.getByRole('button', { name: '新章' }).evaluate(contrastOf),
      };
      for (const [where, ratio] of Object.entries(readings)) assert.ok(ratio >= 4.5, `${label} ${where}: ${ratio}:1`);
      await shotSizes(page, `room-${label}`);
    }
    // Elsewhere the window keeps its light look.
    await page.getByRole('link', { name: '大纲' }).click();
    assert.ok((await page.locator('.qn-sidebar').evaluate(backgroundLuminance)) > 0.5);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it('indents every paragraph by exactly two characters, spaces of its own or not', async () => {
    await makeBook(core, '缩进之书', [
      ['自带缩进', '　　他走了。\n　　风起。'],
      ['不带缩进', '他走了。\n风起。'],
    ]);
    const { page, errors } = await openWorkbench(browser, core, '缩进之书');
    // The first line's text starts this far from the text area's left edge.
    const firstGlyphOffset = () =>
      page.getByLabel('正文').evaluate((area) => {
        const probe = document.createElement('div');
        const cs = getComputedStyle(area);
        for (const p of ['font', 'letterSpacing', 'textIndent', 'paddingLeft', 'width', 'whiteSpace', 'boxSizing']) probe.style[p] = cs[p];
        probe.style.position = 'absolute';
        probe.style.visibility = 'hidden';
        const line = area.value.split('\n')[0];
        const lead = line.length - line.replace(/^\u3000+/, '').length;
        probe.textContent = line;
        document.body.append(probe);
        const range = document.createRange();
        range.setStart(probe.firstChild, lead);
        range.setEnd(probe.firstChild, lead + 1);
        const x = range.getBoundingClientRect().left - probe.getBoundingClientRect().left - parseFloat(cs.paddingLeft);
        probe.remove();
        return { x, em: parseFloat(cs.fontSize) };
      });
    await openChapter(page, '自带缩进');
    await page.getByRole('button', { name: '排版' }).click();
    await page.getByLabel('段首缩进两字（仅显示，不改动正文）').check();
    await page.getByRole('button', { name: '排版' }).click();
    for (const title of ['自带缩进', '不带缩进']) {
      await openChapter(page, title);
      // The indent follows the text once typing has settled.
      let seen;
      const end = Date.now() + 5000;
      do {
        seen = await firstGlyphOffset();
        if (Math.abs(seen.x - 2 * seen.em) < 1.5) break;
        await new Promise((r) => setTimeout(r, 100));
      } while (Date.now() < end);
      assert.ok(Math.abs(seen.x - 2 * seen.em) < 1.5, `${title}: text starts ${seen.x}px in, font ${seen.em}px`);
    }
    assert.deepEqual(errors, []);
    await page.close();
  });
});
