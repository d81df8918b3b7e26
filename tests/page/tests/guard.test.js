// The launch guard in front of Play, Test Center and Settings, and pausing a run.
const { test, expect, makeStatus, loadWith, pageState, screenshot } = require('./fixtures');

const buttons = [
  ['#playButton', 'play'],
  ['#testCenterButton', 'test_center'],
  ['#settingsButton', 'settings_app'],
];

for (const [selector, command] of buttons) {
  test(`${selector} starts ${command} after a clean update check`, async ({ page, shell }) => {
    await loadWith(shell, makeStatus());
    await expect.poll(async () => (await pageState(page)).sections).toBe('footer');
    await page.click(selector);
    await shell.waitForCalls('get_status', 2);
    expect(await shell.commands()).toEqual(['get_status', 'get_status']); // nothing before the check
    await shell.answer('get_status', makeStatus());
    await shell.waitForCalls(command, 1);
    await shell.answer(command, true);
    expect(await pageState(page)).toMatchObject({ sections: 'footer', status: 'Checking' });
  });
}

test('a failed update check starts nothing and shows the progress area', async ({ page, shell }) => {
  await loadWith(shell, makeStatus());
  await expect.poll(async () => (await pageState(page)).sections).toBe('footer');
  await page.click('#playButton');
  await shell.waitForCalls('get_status', 2);
  const failed = makeStatus({
    remote: { appId: null, channel: null, version: null, createdUnix: null, fileCount: 0,
      error: 'http://127.0.0.1:8080/channels/live.json: Connection Failed' },
  });
  await shell.answer('get_status', failed);
  await expect.poll(async () => (await pageState(page)).sections).toBe('progress+footer');
  const state = await pageState(page);
  expect(state.status).toBe('Update check failed');
  expect(state.log).toEqual(['stderr: Update check failed: http://127.0.0.1:8080/channels/live.json: Connection Failed']);
  expect(await shell.commands()).not.toContain('play');
  await screenshot(page, 'update-check-failed');
});

test('an update found by the check shows the update view and starts nothing', async ({ page, shell }) => {
  await loadWith(shell, makeStatus());
  await expect.poll(async () => (await pageState(page)).sections).toBe('footer');
  await page.click('#playButton');
  await shell.waitForCalls('get_status', 2);
  await shell.answer('get_status', makeStatus({ updateAvailable: true, remote: { version: '1.3.0' } }));
  await expect.poll(async () => (await pageState(page)).sections).toBe('center');
  expect(await pageState(page)).toMatchObject({ status: 'Update 1.3.0', install: { text: 'Update' } });
  expect(await shell.commands()).not.toContain('play');
});

test('rejections of the check or of the start are logged', async ({ page, shell }) => {
  await loadWith(shell, makeStatus());
  await expect.poll(async () => (await pageState(page)).sections).toBe('footer');
  await shell.auto('get_status', { reject: 'failed to read launcher.config.json' });
  await page.click('#testCenterButton');
  await expect.poll(async () => (await pageState(page)).log).toEqual(['stderr: failed to read launcher.config.json']);
  expect((await pageState(page)).sections).toBe('progress+footer');

  await shell.auto('get_status', { resolve: makeStatus() });
  await shell.auto('play', { reject: 'Game executable not found: /games/vantae/QelVantae' });
  await page.click('#playButton');
  await expect.poll(async () => (await pageState(page)).log).toEqual([
    'stderr: failed to read launcher.config.json',
    'stderr: Game executable not found: /games/vantae/QelVantae',
  ]);
});

test('two quick presses run two checks and two starts', async ({ page, shell }) => {
  await loadWith(shell, makeStatus());
  await expect.poll(async () => (await pageState(page)).sections).toBe('footer');
  await page.click('#playButton');
  await page.click('#playButton');
  await shell.waitForCalls('get_status', 3);
  await shell.answer('get_status', makeStatus());
  await shell.answer('get_status', makeStatus());
  await shell.waitForCalls('play', 2);
});

test('pause waits for the paused event, which the statuses after it keep', async ({ page, shell }) => {
  await loadWith(shell, makeStatus({ state: null, exists: { game: false } }));
  await expect.poll(async () => (await pageState(page)).install.hidden).toBe(false);
  await page.click('#installButton');
  await shell.patchEvent({ type: 'manifest', channel: 'live', version: '1.3.0', total_bytes: 300, changed_files: 2 });
  await shell.patchEvent({ type: 'file_start', path: 'data/pack0.bin' });
  await shell.patchEvent({ type: 'progress', total_bytes: 300, total_downloaded: 100 });

  await page.click('#pauseButton');
  await shell.waitForCalls('pause_patch', 1);
  expect(await pageState(page)).toMatchObject({
    sections: 'progress', pause: { disabled: true }, status: 'Pausing',
  });
  await shell.answer('pause_patch', true);

  await shell.patchEvent({ type: 'paused', code: 1 });
  const paused = {
    sections: 'center+progress',
    install: { text: 'Resume', hidden: false },
    pause: { hidden: true, disabled: false },
    status: 'Paused',
    percent: '33%',
  };
  expect(await pageState(page)).toMatchObject({ ...paused, version: 'data/pack0.bin', bar: '33.33%' });

  // The status that follows the end event keeps the paused view and rewrites the version line.
  await shell.emit('status-update', makeStatus({ state: { channel: 'live', version: '1.2.0' }, exists: { game: false } }));
  expect(await pageState(page)).toMatchObject({ ...paused, version: 'live 1.2.0' });
  await screenshot(page, 'paused');

  // Resume starts a new run at 10% with the estimate.
  await page.click('#installButton');
  await shell.waitForCalls('start_patch', 2);
  expect(await pageState(page)).toMatchObject({ sections: 'progress', bar: '10%', percent: '0%', log: [] });
  await shell.patchEvent({ line: 'Starting live', type: 'start' });
  expect((await pageState(page)).bar).toBe('23%');
});
