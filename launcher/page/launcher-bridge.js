// The bridge between the page and the launcher's native back end: `window.launcher`.
//
// It adapts the shell's global script API, which the shell installs at document start as
// `window.__VANTAE_SHELL__` with two functions:
//   invoke(command, args)  -> Promise; `args` is one object of named arguments ({} for none);
//                             resolves with the command's JSON answer, rejects with its error
//                             (a plain string from the launcher's commands).
//   listen(event, handler) -> the handler is called with a record { event, payload } for
//                             every emit of `event`; its return value is not used.
//
// Every method is a single call that closes over the API, so each also works detached from
// the object (the page passes `play`, `testCenter` and `settingsApp` around as bare functions).
(() => {
  'use strict';

  if (window.launcher !== undefined) return;
  const api = window.__VANTAE_SHELL__;
  if (!api || typeof api.invoke !== 'function' || typeof api.listen !== 'function') return;

  const invoke = api.invoke.bind(api);
  const listen = api.listen.bind(api);
  const subscribe = (event, callback) => {
    listen(event, (record) => callback(record.payload));
  };

  window.launcher = {
    getStatus: () => invoke('get_status', {}),
    saveConfig: (config) => invoke('save_config', { config }),
    startPatch: () => invoke('start_patch', {}),
    pausePatch: () => invoke('pause_patch', {}),
    play: () => invoke('play', {}),
    testCenter: () => invoke('test_center', {}),
    settingsApp: () => invoke('settings_app', {}),
    openConfig: () => invoke('open_config', {}),
    minimize: () => invoke('minimize_window', {}),
    close: () => invoke('close_window', {}),
    onPatchEvent: (callback) => {
      subscribe('patch-event', callback);
    },
    onStatusUpdate: (callback) => {
      subscribe('status-update', callback);
    },
  };
})();
