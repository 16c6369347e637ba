// The built page in a plain browser context, without the host: served from the build's output
// by request interception at an origin of its own, for tests that stand the host in.
import { existsSync, readFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import type { BrowserContext } from 'playwright-core';
import { BUILD_DIR } from './paths';

// VELTRA_PAGE_DIST: a page built by hand (`VELTRA_OUT_DIR=… npx vite build` in client/).
export const PAGE_DIST = process.env.VELTRA_PAGE_DIST ?? join(BUILD_DIR, 'veltra_page_assets', 'dist');
export const PAGE_URL = 'http://veltra.test/index.html';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.png': 'image/png',
  '.map': 'application/json',
};

/** Serves the built page's files to `context` at PAGE_URL's origin; anything else there is 404. */
export async function serveBuiltPage(context: BrowserContext): Promise<void> {
  const origin = new URL(PAGE_URL).origin;
  await context.route(`${origin}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = join(PAGE_DIST, path === '/' ? 'index.html' : path);
    if (!file.startsWith(PAGE_DIST) || !existsSync(file)) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ status: 200, contentType: TYPES[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
  });
}
