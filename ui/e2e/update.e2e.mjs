// Updates as an author meets them: a newer version found by the silent check
// after boot shows the sidebar button; installing it downloads nothing that
// is not signed with the release key, and the refusal is shown.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';
import { dismissWelcome } from './bible_support.mjs';
import { shot, startBrowser, startCore } from './harness.mjs';

let core;
let browser;
let service;
let packageRequests = 0;

// A signature in minisign's layout, made with a key that is not the release key.
function foreignSignature(version) {
  const sig = Buffer.concat([Buffer.from('Ed'), randomBytes(8), randomBytes(64)]).toString('base64');
  return `untrusted comment: signature\n${sig}\ntrusted comment: version:${version}\n${randomBytes(64).toString('base64')}\n`;
}

before(async () => {
  service = createServer((req, res) => {
    const base = `http://127.0.0.1:${service.address().port}`;
    if (req.url === '/updates/latest.json') {
      res.setHeader('Content-Type', 'application/json');
      res.end(
        JSON.stringify({
          version: '9.9.9',
          notes: '<b>修复</b>若干问题',
          platforms: { 'linux-x86_64': { url: `${base}/quillnest-9.9.9`, signature: foreignSignature('9.9.9') } },
        }),
      );
    } else if (req.url === '/quillnest-9.9.9') {
      packageRequests++;
      res.end(randomBytes(4096));
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise((r) => service.listen(0, '127.0.0.1', r));
  core = await startCore({ settings: { update_base_url: `http://127.0.0.1:${service.address().port}` } });
  browser = await startBrowser();
});

after(async () => {
  await browser?.close();
  await core?.stop();
  await new Promise((r) => service?.close(r));
});

describe('updates', () => {
  it('offers the new version after boot and refuses a package without the release signature', async () => {
    const page = await browser.context.newPage();
    await page.goto(core.url);
    const button = page.getByRole('button', { name: '有新版本 v9.9.9' });
    await button.waitFor({ timeout: 20000 });
    await dismissWelcome(page);  // the first-run welcome (no key saved yet)
    // The silent check shows no dialog.
    assert.equal(await page.getByRole('alertdialog').count(), 0);
    await shot(page, 'update-available');

    await button.click();
    await page.getByText('正在下载更新…').waitFor();
    const dialog = page.getByRole('alertdialog', { name: '提示' });
    await dialog.waitFor({ timeout: 20000 });
    assert.match(await dialog.textContent(), /更新失败：/);
    await shot(page, 'update-refused');
    await dialog.getByRole('button', { name: '确定' }).click();
    // Nothing restarted: the page still talks to the same core.
    assert.equal(await page.getByText('正在重启…').count(), 0);
    const info = await core.invoke('app_info');
    assert.notEqual(info.version, '9.9.9');
    assert.ok(packageRequests <= 1);
    await page.close();
  });
});
