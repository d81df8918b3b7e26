const { test, expect, makeStatus, loadWith, pageState, screenshot } = require('./fixtures');

const notInstalled = makeStatus({ state: null, exists: { game: false } });

async function startRun(page, shell, status = notInstalled) {
  await loadWith(shell, status);
  await expect.poll(async () => (await pageState(page)).install.hidden).toBe(false);
  await page.click('#installButton');
  await shell.waitForCalls('start_patch', 1);
}

test('the press shows the patching view at 10% and each line moves the estimate', async ({ page, shell }) => {
  await startRun(page, shell);
  expect(await pageState(page)).toMatchObject({
    sections: 'progress',
    bar: '10%',
    barActive: true,
    percent: '0%',
    version: 'Not installed', // "Preparing update" is replaced by the render at once
    pause: { hidden: false, disabled: false },
  });
  await screenshot(page, 'patching-start');

  const widths = [];
  await shell.patchEvent({ line: 'Starting live', type: 'start' });
  widths.push((await pageState(page)).bar);
  // Payloads that are not objects, and objects without a line, change nothing.
  for (const payload of [42, 'plain', null, [1, 2], { type: 'stdout' }, { line: '', type: 'stdout' }]) {
    await shell.patchEvent(payload);
  }
  widths.push((await pageState(page)).bar);
  for (let i = 2; i <= 10; i++) {
    await shell.patchEvent(i === 4 ? { line: `line ${i}` } : { line: `line ${i}`, type: i === 3 ? 'stderr' : 'stdout' });
    widths.push((await pageState(page)).bar);
  }
  expect(widths).toEqual(['23%', '23%', '32%', '41%', '50%', '59%', '68%', '77%', '86%', '94%', '94%']);

  const state = await pageState(page);
  expect(state.percent).toBe('0%');
  expect(state.log).toEqual([
    'stdout: line 6', 'stdout: line 7', 'stdout: line 8', 'stdout: line 9', 'stdout: line 10',
  ]);
});

test('manifest, file and byte progress move the bar by bytes', async ({ page, shell }) => {
  await startRun(page, shell);
  await shell.patchEvent({ line: 'Starting live', type: 'start' });
  await shell.patchEvent({
    type: 'manifest', channel: 'live', version: '1.3.0', total_bytes: 300, changed_files: 3,
  });
  expect(await pageState(page)).toMatchObject({ bar: '2%', percent: '0%', version: 'live 1.3.0' });

  await shell.patchEvent({ line: 'a console line after real progress', type: 'stdout' });
  expect((await pageState(page)).bar).toBe('2%');

  await shell.patchEvent({ type: 'file_start', path: 'bin/QelVantae' });
  expect((await pageState(page)).version).toBe('bin/QelVantae');

  const cases = [
    [{ total_bytes: 300, total_downloaded: 0 }, '2.00%', '2%'],
    [{ total_bytes: 300, total_downloaded: 200 }, '66.67%', '66%'],
    [{ total_bytes: 100000, total_downloaded: 99999 }, '100.00%', '99%'],
    [{ total_bytes: 300, total_downloaded: 450 }, '100.00%', '100%'],
    [{ total_bytes: 0, total_downloaded: 0 }, '100.00%', '100%'],
    [{ total_downloaded: 5 }, '100.00%', '100%'],
    [{ total_bytes: 300, total_downloaded: null }, '2.00%', '2%'],
  ];
  await shell.recordBarWrites();
  const percents = [];
  for (const [fields] of cases) {
    await shell.patchEvent({ type: 'progress', ...fields });
    percents.push((await pageState(page)).percent);
  }
  expect(await shell.barWrites()).toEqual(cases.map(([, bar]) => bar));
  expect(percents).toEqual(cases.map(([, , percent]) => percent));

  await shell.patchEvent({ type: 'progress', total_bytes: 300, total_downloaded: 200 });
  await screenshot(page, 'patching-bytes');

  await shell.patchEvent({ type: 'complete' });
  expect(await pageState(page)).toMatchObject({ bar: '100%', percent: '100%' });
  expect((await pageState(page)).log).toEqual([
    'start: Starting live',
    'stdout: 3 files to update',
    'stdout: a console line after real progress',
    'stdout: bin/QelVantae',
  ]);

  // "done" ends the run; the status that follows sets the view.
  await shell.patchEvent({ type: 'done', code: 0 });
  expect((await pageState(page)).sections).toBe('progress');
  await shell.emit('status-update', makeStatus({ state: { channel: 'live', version: '1.3.0' } }));
  expect(await pageState(page)).toMatchObject({ sections: 'footer', status: 'Ready', version: 'live 1.3.0' });
});

test('a manifest with nothing to fetch fills the bar at once', async ({ page, shell }) => {
  await startRun(page, shell);
  await shell.patchEvent({ type: 'manifest', channel: 'live', version: '1.2.0', total_bytes: 0, changed_files: 0 });
  expect(await pageState(page)).toMatchObject({ bar: '100%', percent: '100%' });
  expect((await pageState(page)).log).toEqual(['stdout: 0 files to update']);
});

test('an error event fails the run and the status that follows decides the view', async ({ page, shell }) => {
  await startRun(page, shell);
  await shell.patchEvent({ line: 'Error: download bin/QelVantae', type: 'stdout' });
  await shell.patchEvent({ type: 'error', code: 1 });
  expect(await pageState(page)).toMatchObject({ sections: 'progress', status: 'Install failed' });
  await shell.emit('status-update', notInstalled);
  expect(await pageState(page)).toMatchObject({
    sections: 'center', install: { text: 'Install', hidden: false }, status: '',
  });
});

test('a rejected start is logged and the fresh status is rendered', async ({ page, shell }) => {
  await startRun(page, shell);
  await shell.reject('start_patch', 'patcher is already running');
  await shell.waitForCalls('get_status', 2);
  expect((await pageState(page)).log).toEqual(['stderr: patcher is already running']);
  await shell.answer('get_status', notInstalled);
  await expect.poll(async () => (await pageState(page)).sections).toBe('center');
});

test('install pressed before the first status starts the run at once', async ({ page, shell }) => {
  await shell.waitForCalls('get_status', 1);
  await page.click('#installButton');
  await shell.waitForCalls('start_patch', 1);
  expect(await pageState(page)).toMatchObject({
    sections: 'progress', version: 'Preparing update', bar: '10%', install: { hidden: true },
  });
  await shell.answer('get_status', notInstalled);
  await expect.poll(() => pageState(page)).toMatchObject({ sections: 'progress', version: 'Not installed' });
});

test('values from events are shown as text, never as markup', async ({ page, shell }) => {
  await startRun(page, shell);
  const hostile = '<img src=x onerror="window.__owned=1">';
  await shell.patchEvent({ line: hostile, type: '<b>stdout</b>' });
  await shell.patchEvent({ type: 'file_start', path: hostile });
  expect((await pageState(page)).version).toBe(hostile);
  expect(await page.evaluate(() => [document.querySelectorAll('img').length, window.__owned])).toEqual([0, undefined]);
});
