// Geometry of every view in the 752 x 399 window: no two things a user reads or presses overlap,
// and nothing is cut by the window's edge.
const { test, expect, makeStatus, loadWith, pageState } = require('./fixtures');

// Runs in the page. Collects the shown leaves under `scope` (elements without shown element
// children, and the text beside child elements, as in a label), together with the scope's shown
// direct children as sections, and returns every pair of them that intersects where neither
// holds the other. Containers' own boxes and backgrounds are not compared with what they hold.
function findOverlaps({ scope, window: checkWindow }) {
  const root = document.querySelector(scope);
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const name = (node) => {
    const el = node.nodeType === Node.TEXT_NODE ? node.parentElement : node;
    const label = el.id ? `#${el.id}` : [el.localName, ...el.classList].join('.');
    return node.nodeType === Node.TEXT_NODE ? `text "${node.textContent.trim()}" in ${label}` : label;
  };
  const items = [];
  const add = (node, rect) => {
    if (rect.width > 0 && rect.height > 0) items.push({ node, rect, name: name(node) });
  };
  for (const el of root.children) if (shown(el)) add(el, el.getBoundingClientRect());
  const walk = (el) => {
    const children = [...el.children].filter(shown);
    if (children.length === 0) {
      if (el !== root && el.parentElement !== root) add(el, el.getBoundingClientRect());
      return;
    }
    for (const child of el.childNodes) {
      if (child.nodeType === Node.TEXT_NODE && child.textContent.trim() !== '') {
        const range = document.createRange();
        range.selectNodeContents(child);
        add(child, range.getBoundingClientRect());
      }
    }
    children.forEach(walk);
  };
  walk(root);

  const kSlack = 0.5; // sub-pixel rounding of touching edges
  const problems = [];
  const contains = (a, b) => a !== b && a.contains(b);
  for (let i = 0; i < items.length; i += 1) {
    for (let j = i + 1; j < items.length; j += 1) {
      const a = items[i];
      const b = items[j];
      if (contains(a.node, b.node) || contains(b.node, a.node)) continue;
      const width = Math.min(a.rect.right, b.rect.right) - Math.max(a.rect.left, b.rect.left);
      const height = Math.min(a.rect.bottom, b.rect.bottom) - Math.max(a.rect.top, b.rect.top);
      if (width > kSlack && height > kSlack) {
        problems.push(`${a.name} overlaps ${b.name} by ${Math.round(width)} x ${Math.round(height)} px`);
      }
    }
  }
  if (checkWindow) {
    for (const { rect, name: itemName } of items) {
      if (rect.left < -kSlack || rect.top < -kSlack || rect.right > innerWidth + kSlack ||
          rect.bottom > innerHeight + kSlack) {
        problems.push(`${itemName} leaves the window`);
      }
    }
  }
  return problems;
}

async function bringUpPaused(page, shell) {
  await loadWith(shell, makeStatus({ state: null, exists: { game: false } }));
  await expect.poll(async () => (await pageState(page)).install.hidden).toBe(false);
  await page.click('#installButton');
  await shell.patchEvent({ type: 'manifest', channel: 'live', version: '1.3.0', total_bytes: 300, changed_files: 2 });
  await shell.patchEvent({ type: 'file_start', path: 'data/pack0.bin' });
  await shell.patchEvent({ type: 'progress', total_bytes: 300, total_downloaded: 100 });
  await shell.patchEvent({ type: 'paused', code: 1 });
  await expect.poll(async () => (await pageState(page)).sections).toBe('center+progress');
}

async function bringUpCheckFailed(page, shell) {
  await loadWith(shell, makeStatus());
  await expect.poll(async () => (await pageState(page)).sections).toBe('footer');
  await page.click('#playButton');
  await shell.waitForCalls('get_status', 2);
  await shell.answer('get_status', makeStatus({ remote: { error: 'Connection Failed' } }));
  await expect.poll(async () => (await pageState(page)).sections).toBe('progress+footer');
}

const fromStatus = (status, sections) => async (page, shell) => {
  await loadWith(shell, status);
  await expect.poll(async () => (await pageState(page)).sections).toBe(sections);
};

// [name, how to bring the view up, why it is known to fail (empty when it must pass)]
const views = [
  ['install', fromStatus(makeStatus({ state: null, exists: { game: false } }), 'center'), ''],
  ['repair', fromStatus(makeStatus({ exists: { game: false } }), 'center'), ''],
  ['update', fromStatus(makeStatus({ updateAvailable: true, remote: { version: '1.3.0' } }), 'center'), ''],
  ['launch', fromStatus(makeStatus(), 'footer'), ''],
  ['patching', fromStatus(makeStatus({ patching: true }), 'progress'), ''],
  // The centre section is 70 px high (a 32 px button, a 10 px gap, an 18 px status line and a
  // 10 px bottom margin) and centred in the 56 px bottom row, so Resume reaches 7 px up into the
  // version line, which ends at the bottom of the row above.
  ['paused', bringUpPaused, 'Resume covers the version line: the centre section needs 70 px in a 56 px row'],
  ['launch after a failed update check', bringUpCheckFailed, ''],
];

for (const [name, bringUp, knownFault] of views) {
  test(`the ${name} view at 752 x 399 overlaps nothing and stays inside the window`, async ({ page, shell }) => {
    test.fail(knownFault !== '', knownFault);
    expect(page.viewportSize()).toEqual({ width: 752, height: 399 });
    await bringUp(page, shell);
    await page.waitForTimeout(250); // let the bar's width transition finish
    expect(await page.evaluate(findOverlaps, { scope: '.shell', window: true })).toEqual([]);
  });
}

// The dialog lies over the shell on purpose and scrolls its form, so only its own parts are
// compared, with one another.
test('the settings dialog at 752 x 399 overlaps nothing of its own', async ({ page, shell }) => {
  await loadWith(shell, makeStatus());
  await expect.poll(async () => (await pageState(page)).sections).toBe('footer');
  await page.keyboard.press('Control+Comma');
  await expect.poll(() => page.evaluate(() => document.getElementById('settingsDialog').open)).toBe(true);
  expect(await page.evaluate(findOverlaps, { scope: '#settingsDialog', window: false })).toEqual([]);
});
