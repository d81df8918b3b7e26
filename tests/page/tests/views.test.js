const { test, expect, makeStatus, loadWith, pageState, screenshot } = require('./fixtures');

test('before the first status the markup shows every section in its initial state', async ({ page, shell }) => {
  await shell.waitForCalls('get_status', 1);
  const state = await pageState(page);
  expect(state).toMatchObject({
    sections: 'center+progress+footer',
    install: { text: 'Install', hidden: false, disabled: false },
    pause: { text: 'Pause', hidden: false, disabled: false },
    play: { text: 'Play', disabled: false },
    testCenter: { text: 'Test Center', disabled: false },
    settings: { text: 'Settings', disabled: false },
    status: 'Ready',
    version: 'Not installed',
    bar: '',
    barActive: false,
    percent: '0%',
    log: [],
  });
  // The subscriptions are made before the first status is asked for.
  expect(await page.evaluate(() => window.__fake.listenCalls)).toEqual(['patch-event', 'status-update']);
  await screenshot(page, 'initial');
});

test('a rejected first status call leaves the initial state', async ({ page, shell }) => {
  await shell.waitForCalls('get_status', 1);
  await shell.reject('get_status', 'failed to read launcher.config.json');
  expect((await pageState(page)).sections).toBe('center+progress+footer');
});

const views = [
  {
    name: 'install',
    status: makeStatus({ state: null, exists: { game: false, testCenter: false, settings: false } }),
    expected: {
      sections: 'center',
      install: { text: 'Install', hidden: false, disabled: false },
      status: '',
      version: 'Not installed',
      bar: '0px',
      percent: '0%',
      play: { disabled: true },
    },
  },
  {
    name: 'repair',
    status: makeStatus({ exists: { game: false } }),
    expected: {
      sections: 'center',
      install: { text: 'Repair', hidden: false, disabled: false },
      status: 'Repair available',
      version: 'live 1.2.0',
    },
  },
  {
    name: 'patcher-missing',
    status: makeStatus({ exists: { patcher: false } }),
    expected: {
      sections: 'center',
      install: { text: 'Install', hidden: false, disabled: true },
      status: 'Patcher missing',
      version: 'live 1.2.0',
    },
  },
  {
    name: 'launch',
    status: makeStatus({ exists: { testCenter: false } }),
    expected: {
      sections: 'footer',
      play: { text: 'Play', disabled: false },
      testCenter: { disabled: true },
      settings: { disabled: false },
      status: 'Ready',
      version: 'live 1.2.0',
    },
  },
  {
    name: 'update',
    status: makeStatus({
      updateAvailable: true, remote: { version: '1.3.0' }, exists: { settings: false },
    }),
    expected: {
      sections: 'center',
      install: { text: 'Update', hidden: false, disabled: false },
      status: 'Update 1.3.0',
      settings: { disabled: true },
    },
  },
  {
    name: 'patching-from-status',
    status: makeStatus({ patching: true }),
    expected: {
      sections: 'progress',
      install: { hidden: true },
      pause: { text: 'Pause', hidden: false, disabled: false },
      status: 'Installing',
      barActive: true,
    },
  },
];

for (const { name, status, expected } of views) {
  test(`status renders the ${name} view`, async ({ page, shell }) => {
    await loadWith(shell, status);
    await expect.poll(() => pageState(page)).toMatchObject(expected);
    await screenshot(page, name);
  });
}

test('a status-update event re-renders the view', async ({ page, shell }) => {
  await loadWith(shell, makeStatus({ state: null, exists: { game: false } }));
  await expect.poll(async () => (await pageState(page)).sections).toBe('center');
  await shell.emit('status-update', makeStatus());
  expect(await pageState(page)).toMatchObject({ sections: 'footer', version: 'live 1.2.0' });
});

test('the title bar buttons minimise and close through the launcher commands', async ({ page, shell }) => {
  await loadWith(shell, makeStatus());
  await page.click('#minimizeButton');
  await page.click('#closeButton');
  await expect.poll(() => shell.commands()).toEqual(['get_status', 'minimize_window', 'close_window']);
});

test('layout at 752 x 399 keeps the sizes of the style sheet', async ({ page, shell }) => {
  await loadWith(shell, makeStatus({ patching: true }));
  await expect.poll(async () => (await pageState(page)).sections).toBe('progress');
  const boxes = await page.evaluate(() => {
    const box = (selector) => {
      const r = document.querySelector(selector).getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, width: r.width, height: r.height };
    };
    const style = (selector, property) => getComputedStyle(document.querySelector(selector))[property];
    return {
      titlebar: box('.titlebar'),
      progress: box('#progressArea'),
      pause: box('#pauseButton'),
      track: box('.progress-track'),
      hiddenCenter: style('#centerAction', 'display'),
      disabledOpacity: (() => {
        const b = document.getElementById('playButton');
        b.disabled = true;
        return [getComputedStyle(b).opacity, getComputedStyle(b).cursor];
      })(),
      pruneCase: style('.check-row', 'textTransform'),
      labelCase: style('.settings-panel label', 'textTransform'),
      dragMarker: ['.titlebar', '.drag-region'].map((s) => document.querySelector(s).hasAttribute('data-vantae-drag-region')),
    };
  });
  expect(boxes.titlebar).toMatchObject({ top: 0, height: 40 });
  // The free row is 399 - 40 - 96 - 56 = 207 px; the progress area ends at the bottom of row 3.
  expect(boxes.progress.bottom).toBe(40 + 207 + 96);
  expect(boxes.progress.width).toBe(650);
  expect(boxes.pause.height).toBe(40);
  expect(boxes.track.height).toBe(9);
  expect(boxes.hiddenCenter).toBe('none');
  expect(boxes.disabledOpacity).toEqual(['0.5', 'default']);
  expect(boxes.labelCase).toBe('uppercase');
  expect(boxes.pruneCase).toBe('none');
  expect(boxes.dragMarker).toEqual([true, true]);
});
