// Exercises the shell's script API from a page on the application's origin and reports what it
// saw through the probe program's "report" command.
(async () => {
  'use strict';
  const api = window.__VANTAE_SHELL__;
  const report = (name, value) => api.invoke('report', {name, value});
  const settle = (promise) =>
      promise.then((ok) => ({ok: ok === undefined ? null : ok}), (err) => ({err: String(err)}));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  const calls = {
    apiFound: typeof api === 'object' && typeof api.invoke === 'function' &&
        typeof api.listen === 'function',
    // Built-in window changes outside the default set: refused.
    minimize: await settle(api.invoke('shell:window.minimize')),
    close: await settle(api.invoke('shell:window.close')),
    setSize: await settle(api.invoke('shell:window.set_size', {width: 100, height: 100})),
    setPosition: await settle(api.invoke('shell:window.set_position', {x: 5, y: 5})),
    // Granted: queries and the maximise toggle.
    version: await settle(api.invoke('shell:app.version')),
    title: await settle(api.invoke('shell:window.title')),
    innerSize: await settle(api.invoke('shell:window.inner_size')),
    isResizable: await settle(api.invoke('shell:window.is_resizable')),
    toggleMaximize: await settle(api.invoke('shell:window.toggle_maximize')),
    isMaximized: await settle(api.invoke('shell:window.is_maximized')),
    unknownBuiltin: await settle(api.invoke('shell:window.explode')),
    // The application's commands.
    unknown: await settle(api.invoke('GET_STATUS', {})),
    echo: await settle(api.invoke('echo', {text: 'h\u00e9 \u2028 "q"', n: 1.5, list: [null, true]})),
    noArgs: await settle(api.invoke('echo')),
    rejected: await settle(api.invoke('fail', {})),
    raw: await settle(api.invoke('raw', new Uint8Array([0, 1, 255]))),
  };
  await report('calls', calls);

  // Events emitted from another thread arrive in order, each as a record with the payload.
  const ticks = [];
  await api.listen('tick', (record) => ticks.push(record));
  const count = 500;
  await api.invoke('emit_from_thread', {count});
  for (let i = 0; i < 100 && ticks.length < count; i++) await sleep(50);
  let seen = 0;
  const unlisten = await api.listen('page-event', () => seen++);
  await api.emit('page-event', {from: 'page'});
  for (let i = 0; i < 40 && seen === 0; i++) await sleep(25);
  await unlisten();
  await api.emit('page-event', {from: 'page'});
  await sleep(200);
  await report('events', {
    count: ticks.length,
    inOrder: ticks.every((record, i) => record.payload && record.payload.n === i),
    first: ticks[0] || null,
    pageEventsSeen: seen,
  });

  // Calls queued behind one that waits are answered after it, in order, while the event loop
  // goes on answering the shell's own commands and the calls placed on it. The events that
  // queued calls emit arrive in order too; the web view does not order them against answers.
  const order = [];
  const steps = [];
  await api.listen('step', (record) => steps.push(record.payload));
  const held = api.invoke('hold').then((released) => order.push(`hold ${released}`));
  const queued = [1, 2, 3].map((n) =>
      api.invoke('emit_and_answer', {n}).then((answer) => order.push(`answer ${answer}`)));
  await api.invoke('shell:window.title');
  order.push('builtin');
  await api.invoke('release');
  order.push('release');
  await Promise.all([held, ...queued]);
  await report('queue', {order, steps});

  // The page's files as the asset scheme serves them.
  const assets = {};
  const paths = ['/index.html', '/styles.css', '/launcher-bridge.js', '/renderer.js',
                 '/assets/background.png', '/assets/icon.ico', '/missing.js'];
  for (const path of paths) {
    const response = await fetch('.' + path);
    const bytes = new Uint8Array(await response.arrayBuffer());
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    assets[path] = {status: response.status, type: response.headers.get('Content-Type'),
                    base64: btoa(binary)};
  }
  const root = await fetch('/');
  assets['/'] = {status: root.status, type: root.headers.get('Content-Type'), base64: ''};
  await report('assets', assets);

  // Leaving the origin and opening windows are refused.
  const opened = window.open('http://127.0.0.1:9/', '_blank');
  await report('window-open', {opened: opened !== null});
  location.href = 'http://127.0.0.1:9/elsewhere';
  await sleep(1000);
  await report('navigation', {href: location.href});
  await api.invoke('finish');
})().catch((error) => window.__VANTAE_SHELL__.invoke('report', {name: 'error', value: String(error)}));
