import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { Host } from './harness/host';
import { decodePng, differingShare, grabScreen, type Picture } from './harness/pictures';
import { processTree, sleep, until } from './harness/processes';
import { XServer } from './harness/xserver';

// The app window shows the page and nothing of the browser's own: no bubble,
// bar or prompt over it (the Italian page on an English desktop would get a
// translation offer, for one).

let x: XServer;

beforeAll(async () => {
  x = await XServer.start();
});
afterAll(async () => {
  await x?.stop();
});

/** Share of the page header's pixels that the screen shows differently from the page's own rendering (worst of a few looks). */
async function headerCoverage(host: Host): Promise<number> {
  const page = host.page!;
  const cdp = await page.context().newCDPSession(page);
  const header = await page.evaluate(() => Math.ceil(document.querySelector('header')!.getBoundingClientRect().bottom));
  expect(header).toBeGreaterThan(20);

  let worst = 0;
  // A bubble comes a moment after the page has loaded: look for a few seconds.
  for (let round = 0; round < 8; round++) {
    await sleep(700);
    const w = await page.evaluate(() => ({ x: screenX, y: screenY, ow: outerWidth, oh: outerHeight, iw: innerWidth, ih: innerHeight }));
    const shot = (await cdp.send('Page.captureScreenshot', { format: 'png' })) as { data: string };
    const own: Picture = decodePng(Buffer.from(shot.data, 'base64'));
    const screen = grabScreen(x.display, w.x, w.y, w.ow, w.oh);
    expect(own.width).toBe(w.iw);

    // Where the page sits in the window: the offset at which the lower half
    // of the page (far from any bubble) matches the screen best.
    let best = { dx: 0, dy: 0, share: 2 };
    const lower = Math.floor(own.height / 2);
    for (let dy = 0; dy <= w.oh - w.ih; dy++)
      for (let dx = 0; dx <= w.ow - w.iw; dx++) {
        const share = differingShare(own, 0, lower, screen, dx, dy + lower, own.width, own.height - lower, 7);
        if (share < best.share) best = { dx, dy, share };
      }
    expect(best.share).toBeLessThan(0.01);

    worst = Math.max(worst, differingShare(own, 0, 0, screen, best.dx, best.dy, own.width, header));
  }
  return worst;
}

const ENGLISH = { LANG: 'en_US.UTF-8', LANGUAGE: 'en_US:en', LC_ALL: 'en_US.UTF-8' };

test('on an English desktop nothing of the browser covers the page header', async () => {
  const host = await Host.start({ display: x.display, env: ENGLISH });
  try {
    // The screen shows the page's own header, pixel for pixel (a little room
    // for the text cursor and anti-aliasing).
    expect(await headerCoverage(host)).toBeLessThan(0.005);
  } finally {
    await host.stop();
  }
});

test('after the browser was killed, the next start shows no restore offer either', async () => {
  const first = await Host.start({ display: x.display, env: ENGLISH, home: mkdtempSync(join(tmpdir(), 'veltra-home-')) });
  const home = first.home;
  try {
    await first.browser?.close();
    const browser = [...processTree(first.proc.pid)].find((p) => {
      try {
        return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('--remote-debugging-pipe');
      } catch {
        return false;
      }
    });
    expect(browser).toBeDefined();
    process.kill(browser!, 'SIGKILL');
    await first.proc.wait(10_000);
  } finally {
    await first.stop();
  }
  const second = await Host.start({ display: x.display, env: ENGLISH, home });
  try {
    expect(await headerCoverage(second)).toBeLessThan(0.005);
  } finally {
    await second.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('on a small screen the window fits it, and the browser speaks Italian on an English desktop', async () => {
  // 1366 × 768 at 125 %: 1093 × 614 logical pixels, less than the window's 690 of page height.
  const small = await XServer.start('1093x614x24');
  const host = await Host.start({ display: small.display, env: ENGLISH });
  try {
    const page = host.page!;
    const fits = () =>
      page.evaluate(() => {
        const s = screen as Screen & { availLeft: number; availTop: number };
        return screenY >= s.availTop && screenY + outerHeight <= s.availTop + s.availHeight && screenX + outerWidth <= s.availLeft + s.availWidth;
      });
    await until(async () => ((await fits()) ? true : undefined), 'window inside the work area', 10_000);
    expect(await page.evaluate(() => [innerWidth, innerHeight])).toEqual([520, 614]);
    // The interface language reaches the browser as its switch and, on Linux, as LANGUAGE.
    const browser = [...processTree(host.proc.pid)].find((p) => {
      try {
        return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('--remote-debugging-pipe');
      } catch {
        return false;
      }
    });
    expect(readFileSync(`/proc/${browser}/cmdline`, 'utf8').split('\0')).toContain('--lang=it');
    expect(readFileSync(`/proc/${browser}/environ`, 'utf8').split('\0')).toContain('LANGUAGE=it');
    // With its Italian strings installed the browser's own interface is Italian (the screen picker too).
    expect(await page.evaluate(() => navigator.language)).toMatch(/^it(-|$)/);
  } finally {
    await host.stop();
    await small.stop();
  }
});
