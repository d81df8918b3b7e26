// Shared fixtures: a loopback static server for the real page files, a fake shell script API
// installed before the bridge runs, and status records to feed the page.
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const base = require('@playwright/test');

const pageRoot = path.resolve(__dirname, '../../../launcher/page');
const screenshotDir = path.resolve(__dirname, '../test-results/views');

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
};

function startServer() {
  const server = http.createServer((request, response) => {
    const urlPath = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const file = path.resolve(pageRoot, '.' + (urlPath === '/' ? '/index.html' : urlPath));
    if (!file.startsWith(pageRoot + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    fs.readFile(file, (error, body) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      const type = contentTypes[path.extname(file)] || 'application/octet-stream';
      response.writeHead(200, { 'Content-Type': type, 'Cache-Control': 'no-store' }).end(body);
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Runs in the page before any of its scripts. `options.shell` installs the fake shell API;
// `options.presetLauncher` defines a `window.launcher` of its own before the bridge runs.
function installFakeShell(options) {
  const fake = {
    calls: [],
    pending: [],
    auto: {},
    listeners: {},
    listenCalls: [],
    emit(event, payload) {
      for (const handler of fake.listeners[event] || []) handler({ event, id: 1, payload });
    },
    settle(command, outcome) {
      const index = fake.pending.findIndex((call) => call.command === command);
      if (index < 0) throw new Error(`no pending call of ${command}`);
      const [call] = fake.pending.splice(index, 1);
      if ('reject' in outcome) call.reject(outcome.reject);
      else call.resolve(outcome.resolve);
    },
  };
  window.__fake = fake;
  if (options.shell) {
    window.__VANTAE_SHELL__ = {
      invoke(command, args) {
        fake.calls.push({ command, args: JSON.parse(JSON.stringify(args ?? null)) });
        return new Promise((resolve, reject) => {
          const outcome = fake.auto[command];
          if (!outcome) fake.pending.push({ command, resolve, reject });
          else if ('reject' in outcome) reject(outcome.reject);
          else resolve(JSON.parse(JSON.stringify(outcome.resolve)));
        });
      },
      listen(event, handler) {
        fake.listenCalls.push(event);
        (fake.listeners[event] = fake.listeners[event] || []).push(handler);
        return Promise.resolve(() => {});
      },
    };
  }
  if (options.presetLauncher) {
    const own = { own: true };
    for (const name of ['getStatus', 'saveConfig', 'startPatch', 'pausePatch', 'play',
      'testCenter', 'settingsApp', 'openConfig', 'minimize', 'close']) {
      own[name] = () => {
        fake.calls.push({ command: `own:${name}`, args: null });
        return new Promise(() => {});
      };
    }
    own.onPatchEvent = () => fake.listenCalls.push('own:patch-event');
    own.onStatusUpdate = () => fake.listenCalls.push('own:status-update');
    window.launcher = own;
  }
}

const defaultConfig = {
  installDir: '/games/vantae',
  gameExe: '/games/vantae/QelVantae',
  testCenterExe: '/games/vantae/QelVantae_TC',
  settingsExe: '/games/vantae/QelSettings',
  patcherPath: '/opt/vantae/vantae-patcher',
  server: 'http://127.0.0.1:8080',
  channel: 'live',
  trustedPublicKey: '',
  prune: false,
};

// A `LauncherStatus` of an installed, up-to-date game; `overrides` replaces top-level members
// and merges into `exists` and `remote`.
function makeStatus(overrides = {}) {
  const status = {
    config: { ...defaultConfig },
    state: { channel: 'live', version: '1.2.0' },
    remote: {
      appId: 'vantae', channel: 'live', version: '1.2.0', createdUnix: 1700000000, fileCount: 3,
      error: null,
    },
    updateAvailable: false,
    paths: { config: '/opt/vantae/launcher.config.json', state: '/games/vantae/.vantae-patch/state.json' },
    exists: { installDir: true, patcher: true, game: true, testCenter: true, settings: true },
    patching: false,
  };
  for (const [key, value] of Object.entries(overrides)) {
    if (key === 'exists' || key === 'remote') status[key] = { ...status[key], ...value };
    else status[key] = value;
  }
  return status;
}

// Test-side handle on the fake shell of one page.
class FakeShell {
  constructor(page) {
    this.page = page;
  }

  calls() {
    return this.page.evaluate(() => window.__fake.calls);
  }

  async commands() {
    return (await this.calls()).map((call) => call.command);
  }

  // Resolves the oldest pending call of `command` with `value`.
  answer(command, value) {
    return this.page.evaluate(([c, v]) => window.__fake.settle(c, { resolve: v }), [command, value]);
  }

  // Rejects the oldest pending call of `command` with `message`, as the launcher does.
  reject(command, message) {
    return this.page.evaluate(([c, m]) => window.__fake.settle(c, { reject: m }), [command, message]);
  }

  // From now on, answers every call of `command` at once; `null` goes back to leaving calls pending.
  auto(command, outcome) {
    return this.page.evaluate(([c, o]) => {
      if (o === null) delete window.__fake.auto[c];
      else window.__fake.auto[c] = o;
    }, [command, outcome]);
  }

  // Waits until `command` has been called `count` times in all.
  async waitForCalls(command, count) {
    await this.page.waitForFunction(
      ([c, n]) => window.__fake.calls.filter((call) => call.command === c).length >= n,
      [command, count], { timeout: 3_000 });
  }

  // From now on records every text the page assigns to the bar's inline width, before the
  // style sheet normalises it ("2.00%" reads back as "2%"). Read them with `barWrites`.
  recordBarWrites() {
    return this.page.evaluate(() => {
      const bar = document.getElementById('progressBar');
      const style = bar.style;
      window.__fake.barWrites = [];
      const proxy = new Proxy(style, {
        get: (target, key) => {
          const value = Reflect.get(target, key, target);
          return typeof value === 'function' ? value.bind(target) : value;
        },
        set: (target, key, value) => {
          if (key === 'width') window.__fake.barWrites.push(value);
          return Reflect.set(target, key, value, target);
        },
      });
      Object.defineProperty(bar, 'style', { get: () => proxy, configurable: true });
    });
  }

  barWrites() {
    return this.page.evaluate(() => window.__fake.barWrites);
  }

  emit(event, payload) {
    return this.page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
  }

  patchEvent(payload) {
    return this.emit('patch-event', payload);
  }
}

const test = base.test.extend({
  server: [async ({}, use) => {
    const server = await startServer();
    await use(`http://127.0.0.1:${server.address().port}`);
    await new Promise((resolve) => server.close(resolve));
  }, { scope: 'worker' }],

  shellOptions: [{ shell: true, presetLauncher: false }, { option: true }],

  shell: async ({ page, server, shellOptions }, use) => {
    await page.addInitScript(installFakeShell, shellOptions);
    await page.goto(`${server}/index.html`);
    await use(new FakeShell(page));
  },
});

// Opens the page with its fake shell and renders `status` as the answer of the load-time call.
async function loadWith(shell, status) {
  await shell.waitForCalls('get_status', 1);
  await shell.answer('get_status', status);
}

// What the page shows, read through the DOM: the view is named by its three sections.
function pageState(page) {
  return page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const shown = (id) => !el(id).hidden;
    const sections = [['center', 'centerAction'], ['progress', 'progressArea'], ['footer', 'playActions']]
      .filter(([, id]) => shown(id)).map(([name]) => name).join('+');
    const button = (id) => ({ text: el(id).textContent, hidden: el(id).hidden, disabled: el(id).disabled });
    return {
      sections,
      install: button('installButton'),
      pause: button('pauseButton'),
      play: button('playButton'),
      testCenter: button('testCenterButton'),
      settings: button('settingsButton'),
      status: el('statusText').textContent,
      version: el('versionText').textContent,
      bar: el('progressBar').style.width,
      barActive: el('progressBar').classList.contains('active'),
      percent: el('progressPercent').textContent,
      log: [...el('logList').children].map((li) => `${li.className}: ${li.textContent}`),
    };
  });
}

async function screenshot(page, name) {
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.waitForTimeout(250); // let the bar's width transition finish
  await page.screenshot({ path: path.join(screenshotDir, `${name}.png`) });
}

module.exports = {
  test, expect: base.expect, makeStatus, loadWith, pageState, screenshot, defaultConfig,
};
