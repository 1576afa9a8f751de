// Draws the product mark into the page icon (public/favicon.png) and the program's icon file
// (src/platform/win32/res/mirevolt.ico: six PNG images, 16 to 256 pixels). Run by hand when the
// mark changes; the results are kept in the tree.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const MARK = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="SIZE" height="SIZE">
<defs><linearGradient id="g" x1="0" y1="0" x2="64" y2="64" gradientUnits="userSpaceOnUse">
<stop offset="0" stop-color="#22E1FF"/><stop offset="0.55" stop-color="#3D5AFE"/><stop offset="1" stop-color="#E040FB"/>
</linearGradient></defs><rect width="64" height="64" rx="15" fill="#0b0e18"/>
<path fill="url(#g)" d="M46 17H30a15 15 0 0 0 0 30h18l-6 6H30a21 21 0 0 1 0-42h22z"/>
<path fill="url(#g)" d="M27 24.5v15a2 2 0 0 0 3 1.7l12-7.5a2 2 0 0 0 0-3.4l-12-7.5a2 2 0 0 0-3 1.7z"/></svg>`;

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const page = await browser.newPage();
async function render(size) {
  await page.setViewportSize({ width: size, height: size });
  await page.setContent(`<body style="margin:0;background:transparent">${MARK.replaceAll('SIZE', size)}</body>`);
  return page.locator('svg').screenshot({ omitBackground: true });
}
const root = new URL('../..', import.meta.url).pathname;
writeFileSync(join(root, 'ui/public/favicon.png'), await render(128));
const sizes = [16, 24, 32, 48, 64, 256];
const images = [];
for (const s of sizes) images.push(await render(s));
await browser.close();

const header = Buffer.alloc(6 + 16 * sizes.length);
header.writeUInt16LE(0, 0);
header.writeUInt16LE(1, 2);
header.writeUInt16LE(sizes.length, 4);
let offset = header.length;
sizes.forEach((s, i) => {
  const e = 6 + 16 * i;
  header.writeUInt8(s === 256 ? 0 : s, e);
  header.writeUInt8(s === 256 ? 0 : s, e + 1);
  header.writeUInt16LE(1, e + 4);
  header.writeUInt16LE(32, e + 6);
  header.writeUInt32LE(images[i].length, e + 8);
  header.writeUInt32LE(offset, e + 12);
  offset += images[i].length;
});
writeFileSync(join(root, 'src/platform/win32/res/mirevolt.ico'), Buffer.concat([header, ...images]));
