const { test, expect, makeStatus, loadWith, pageState, screenshot, defaultConfig } = require('./fixtures');

const dialogOpen = (page) => page.evaluate(() => document.getElementById('settingsDialog').open);

const fieldIds = {
  installDir: '#installDirInput',
  gameExe: '#gameExeInput',
  testCenterExe: '#testCenterExeInput',
  settingsExe: '#settingsExeInput',
  patcherPath: '#patcherPathInput',
  server: '#serverInput',
  channel: '#channelInput',
  trustedPublicKey: '#trustedPublicKeyInput',
};

async function fields(page) {
  const values = {};
  for (const [member, selector] of Object.entries(fieldIds)) values[member] = await page.inputValue(selector);
  values.prune = await page.isChecked('#pruneInput');
  return values;
}

async function openDialog(page, shell, status = makeStatus()) {
  await loadWith(shell, status);
  await expect.poll(async () => (await pageState(page)).sections).not.toBe('center+progress+footer');
  await page.keyboard.press('Control+Comma');
  await expect.poll(() => dialogOpen(page)).toBe(true);
}

test('Ctrl+comma opens the dialog filled from the status', async ({ page, shell }) => {
  const config = { ...defaultConfig, channel: 'beta', prune: true, trustedPublicKey: 'k'.repeat(44) };
  await openDialog(page, shell, makeStatus({ config }));
  expect(await fields(page)).toEqual(config);
  await screenshot(page, 'settings-dialog');

  // The form is taller than the window allows: it scrolls inside the 351 px the dialog leaves.
  const form = await page.evaluate(() => {
    const f = document.querySelector('.settings-panel');
    return { height: f.getBoundingClientRect().height, scrolls: f.scrollHeight > f.clientHeight,
      dialogWidth: document.getElementById('settingsDialog').getBoundingClientRect().width };
  });
  expect(form).toEqual({ height: 351, scrolls: true, dialogWidth: 640 });

  // Open Config leaves the dialog open; Escape closes it.
  await page.click('#openConfigButton');
  await shell.waitForCalls('open_config', 1);
  expect(await dialogOpen(page)).toBe(true);
  await page.keyboard.press('Escape');
  expect(await dialogOpen(page)).toBe(false);
  expect(await shell.commands()).not.toContain('save_config');
});

test('Enter in a field closes the dialog without saving and keeps what was typed', async ({ page, shell }) => {
  await openDialog(page, shell);
  await page.fill('#channelInput', 'beta');
  await page.press('#channelInput', 'Enter');
  await expect.poll(() => dialogOpen(page)).toBe(false);
  expect(await shell.commands()).toEqual(['get_status']);
  expect(await page.inputValue('#channelInput')).toBe('beta');

  // The "x" closes it the same way.
  await page.keyboard.press('Control+Comma');
  await page.click('.icon-button');
  await expect.poll(() => dialogOpen(page)).toBe(false);
  expect(await shell.commands()).toEqual(['get_status']);
});

test('a status rendered while the dialog is open replaces the unsaved values', async ({ page, shell }) => {
  await openDialog(page, shell);
  await page.fill('#serverInput', 'http://typed.invalid');
  await page.check('#pruneInput');
  await shell.emit('status-update', makeStatus({ config: { ...defaultConfig, server: 'http://127.0.0.1:9090' } }));
  expect(await fields(page)).toEqual({ ...defaultConfig, server: 'http://127.0.0.1:9090' });
  expect(await dialogOpen(page)).toBe(true);
});

test('Save trims the nine members, saves them in order and renders the answer', async ({ page, shell }) => {
  await openDialog(page, shell, makeStatus({ state: null, exists: { game: false } }));
  const typed = {
    installDir: '  /games/other  ',
    gameExe: '\t/games/other/QelVantae',
    testCenterExe: '/games/other/QelVantae_TC ',
    settingsExe: ' /games/other/QelSettings',
    patcherPath: '/opt/vantae/vantae-patcher',
    server: ' http://127.0.0.1:8081/ ',
    channel: ' beta ',
    trustedPublicKey: '  ',
  };
  for (const [member, value] of Object.entries(typed)) await page.fill(fieldIds[member], value);
  await page.check('#pruneInput');
  await page.click('#saveSettingsButton');
  await shell.waitForCalls('save_config', 1);

  const call = (await shell.calls()).find((c) => c.command === 'save_config');
  expect(Object.keys(call.args)).toEqual(['config']);
  expect(Object.keys(call.args.config)).toEqual([...Object.keys(fieldIds), 'prune']);
  const saved = {
    installDir: '/games/other',
    gameExe: '/games/other/QelVantae',
    testCenterExe: '/games/other/QelVantae_TC',
    settingsExe: '/games/other/QelSettings',
    patcherPath: '/opt/vantae/vantae-patcher',
    server: 'http://127.0.0.1:8081/',
    channel: 'beta',
    trustedPublicKey: '',
    prune: true,
  };
  expect(call.args.config).toEqual(saved);
  expect(await dialogOpen(page)).toBe(true); // closes only with the answer

  await shell.answer('save_config', makeStatus({ config: saved, state: { channel: 'beta', version: '2.0.0' } }));
  await expect.poll(() => dialogOpen(page)).toBe(false);
  expect(await pageState(page)).toMatchObject({ sections: 'footer', version: 'beta 2.0.0' });
});

test('a failed save leaves the dialog open with the entered values', async ({ page, shell }) => {
  await openDialog(page, shell);
  await page.fill('#channelInput', 'beta');
  await page.click('#saveSettingsButton');
  await shell.waitForCalls('save_config', 1);
  await shell.reject('save_config', 'write launcher.config.json: Permission denied (os error 13)');
  await page.waitForTimeout(100);
  expect(await dialogOpen(page)).toBe(true);
  expect(await page.inputValue('#channelInput')).toBe('beta');
});

test('saving while paused leaves the paused view for the answer view', async ({ page, shell }) => {
  await loadWith(shell, makeStatus({ exists: { game: false } }));
  await expect.poll(async () => (await pageState(page)).install.hidden).toBe(false);
  await page.click('#installButton');
  await shell.patchEvent({ type: 'paused', code: 1 });
  await page.keyboard.press('Control+Comma');
  await page.click('#saveSettingsButton');
  await shell.waitForCalls('save_config', 1);
  await shell.answer('save_config', makeStatus({ exists: { game: false } }));
  await expect.poll(() => dialogOpen(page)).toBe(false);
  // Save sets the mode back to idle, so the answer's own view shows.
  expect(await pageState(page)).toMatchObject({ sections: 'center', install: { text: 'Repair' } });
});
