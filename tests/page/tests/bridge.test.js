const { test, expect, pageState } = require('./fixtures');

const methods = [
  ['getStatus', 'get_status', []],
  ['saveConfig', 'save_config', [{ channel: 'beta' }]],
  ['startPatch', 'start_patch', []],
  ['pausePatch', 'pause_patch', []],
  ['play', 'play', []],
  ['testCenter', 'test_center', []],
  ['settingsApp', 'settings_app', []],
  ['openConfig', 'open_config', []],
  ['minimize', 'minimize_window', []],
  ['close', 'close_window', []],
];

test('each method, called as a bare function, is one call of its command', async ({ page, shell }) => {
  await shell.waitForCalls('get_status', 1);
  const before = (await shell.calls()).length;
  await page.evaluate((table) => {
    for (const [method, , args] of table) {
      const bare = window.launcher[method];
      bare(...args);
    }
  }, methods);
  const calls = (await shell.calls()).slice(before);
  expect(calls).toEqual(methods.map(([method, command, args]) => ({
    command,
    args: method === 'saveConfig' ? { config: args[0] } : {},
  })));
});

test('answers and rejections come back unchanged', async ({ page, shell }) => {
  await shell.waitForCalls('get_status', 1);
  await shell.auto('play', { reject: 'Game executable not found: /games/vantae/QelVantae' });
  await shell.auto('pause_patch', { resolve: false });
  const outcome = await page.evaluate(async () => {
    const { play, pausePatch } = window.launcher;
    const rejected = await play().then(() => 'resolved', (reason) => reason);
    return { rejected, paused: await pausePatch() };
  });
  expect(outcome).toEqual({ rejected: 'Game executable not found: /games/vantae/QelVantae', paused: false });
});

test('event callbacks receive only the payload', async ({ page, shell }) => {
  await shell.waitForCalls('get_status', 1);
  await page.evaluate(() => {
    window.received = [];
    const { onPatchEvent, onStatusUpdate } = window.launcher;
    onPatchEvent((payload) => window.received.push(['patch', payload]));
    onStatusUpdate((payload) => window.received.push(['status', payload]));
  });
  await shell.patchEvent({ line: 'hello', type: 'stdout' });
  await shell.patchEvent(42);
  await shell.emit('status-update', { patching: false });
  expect(await page.evaluate(() => window.received)).toEqual([
    ['patch', { line: 'hello', type: 'stdout' }],
    ['patch', 42],
    ['status', { patching: false }],
  ]);
});

test.describe('with window.launcher defined before the bridge', () => {
  test.use({ shellOptions: { shell: true, presetLauncher: true } });

  test('the bridge keeps that object and installs nothing', async ({ page, shell }) => {
    await page.waitForFunction(() => window.__fake.calls.length > 0);
    expect(await page.evaluate(() => window.launcher.own)).toBe(true);
    expect(await shell.commands()).toEqual(['own:getStatus']);
    expect(await page.evaluate(() => window.__fake.listenCalls)).toEqual(['own:patch-event', 'own:status-update']);
  });
});

test.describe('without the shell API', () => {
  test.use({ shellOptions: { shell: false, presetLauncher: false } });

  test('no bridge exists and the page keeps its initial state', async ({ page, shell }) => {
    expect(await page.evaluate(() => typeof window.launcher)).toBe('undefined');
    expect(await shell.commands()).toEqual([]);
    expect((await pageState(page)).sections).toBe('center+progress+footer');
  });
});
