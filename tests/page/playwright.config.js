// @ts-check
const { defineConfig } = require('@playwright/test');

// Debian's chromium drives the page; no browser is ever downloaded.
module.exports = defineConfig({
  testDir: './tests',
  outputDir: './test-results/runs',
  timeout: 20_000,
  expect: { timeout: 3_000 },
  fullyParallel: true,
  workers: 2,
  retries: 0,
  reporter: [['list']],
  use: {
    browserName: 'chromium',
    headless: true,
    viewport: { width: 752, height: 399 },
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
  },
});
