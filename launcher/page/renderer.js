// The page's logic: turns status reports and patch-run events into one of five views, drives
// the progress bar, guards every program start with a fresh update check and keeps the
// settings dialog. Everything outside the page is reached through `window.launcher`.
//
// Text from the back end only ever reaches the document through textContent, value and
// className, never as markup.
(() => {
  'use strict';

  const kLogLimit = 5;

  const elementIds = [
    'minimizeButton',
    'closeButton',
    'centerAction',
    'installButton',
    'statusText',
    'progressArea',
    'progressBar',
    'progressPercent',
    'versionText',
    'pauseButton',
    'logList',
    'playActions',
    'testCenterButton',
    'playButton',
    'settingsButton',
    'settingsDialog',
    'installDirInput',
    'gameExeInput',
    'testCenterExeInput',
    'settingsExeInput',
    'patcherPathInput',
    'serverInput',
    'channelInput',
    'trustedPublicKeyInput',
    'pruneInput',
    'openConfigButton',
    'saveSettingsButton',
  ];

  // Dialog fields and the settings members they hold, in the record's member order.
  const configFields = [
    ['installDir', 'installDirInput'],
    ['gameExe', 'gameExeInput'],
    ['testCenterExe', 'testCenterExeInput'],
    ['settingsExe', 'settingsExeInput'],
    ['patcherPath', 'patcherPathInput'],
    ['server', 'serverInput'],
    ['channel', 'channelInput'],
    ['trustedPublicKey', 'trustedPublicKeyInput'],
  ];

  const elements = {};
  for (const id of elementIds) elements[id] = document.getElementById(id);

  let currentStatus = null;
  let mode = 'idle';
  let patchLineCount = 0;
  let hasRealProgress = false;

  const isObject = (value) => typeof value === 'object' && value !== null && !Array.isArray(value);

  // Rejections of the launcher's commands are plain strings; anything else is shown as text.
  const rejectionText = (reason) => {
    if (typeof reason === 'string') return reason;
    if (reason instanceof Error) return reason.message;
    return String(reason);
  };

  const toNumber = (value) => {
    const number = Number(value ?? 0);
    return Number.isFinite(number) ? number : 0;
  };

  const setBar = (width) => {
    elements.progressBar.style.width = width;
  };

  const setPercent = (text) => {
    elements.progressPercent.textContent = text;
  };

  const setStatusLine = (text) => {
    elements.statusText.textContent = text;
  };

  function isInstalled(status) {
    return isObject(status) && isObject(status.state) && isObject(status.exists) &&
      status.exists.game === true;
  }

  function addLog(line, kind = 'stdout') {
    const item = document.createElement('li');
    item.textContent = line;
    item.className = kind;
    elements.logList.append(item);
    patchLineCount += 1;
    const log = elements.logList;
    while (log.children.length > kLogLimit) log.firstElementChild.remove();
    if (!hasRealProgress) setBar(`${Math.min(94, 14 + 9 * patchLineCount)}%`);
  }

  function showSections(center, progress, footer) {
    elements.centerAction.hidden = !center;
    elements.progressArea.hidden = !progress;
    elements.playActions.hidden = !footer;
  }

  function showInstallMode(label = 'Install') {
    showSections(true, false, false);
    elements.installButton.textContent = label;
    elements.pauseButton.hidden = true;
    setBar('0');
    setPercent('0%');
  }

  function showLaunchMode() {
    showSections(false, false, true);
    elements.playButton.textContent = 'Play';
  }

  function showUpdateMode() {
    showSections(true, false, false);
    elements.installButton.hidden = false;
    elements.installButton.textContent = 'Update';
    const exists = isObject(currentStatus) ? currentStatus.exists : null;
    elements.installButton.disabled = !(isObject(exists) && exists.patcher === true);
  }

  function showPatchingMode() {
    showSections(false, true, false);
    elements.installButton.hidden = true;
    elements.pauseButton.hidden = false;
    elements.pauseButton.disabled = false;
    elements.pauseButton.textContent = 'Pause';
    elements.progressBar.classList.add('active');
    setStatusLine('Installing');
  }

  function showPausedMode() {
    showSections(true, true, false);
    elements.installButton.hidden = false;
    elements.installButton.textContent = 'Resume';
    elements.pauseButton.hidden = true;
    setStatusLine('Paused');
  }

  function syncConfigFields(config) {
    const source = isObject(config) ? config : {};
    for (const [member, id] of configFields) elements[id].value = String(source[member] ?? '');
    elements.pruneInput.checked = source.prune === true;
  }

  function renderStatus(status) {
    currentStatus = status;
    if (isObject(status)) {
      const exists = isObject(status.exists) ? status.exists : {};
      syncConfigFields(status.config);
      elements.versionText.textContent = isObject(status.state)
        ? `${status.state.channel} ${status.state.version}`
        : 'Not installed';
      elements.playButton.disabled = exists.game !== true;
      elements.testCenterButton.disabled = exists.testCenter !== true;
      elements.settingsButton.disabled = exists.settings !== true;
      elements.installButton.disabled = exists.patcher !== true;
    }

    if ((isObject(status) && status.patching === true) || mode === 'patching') {
      showPatchingMode();
      return;
    }
    if (mode === 'paused') {
      showPausedMode();
      return;
    }
    // Without any status (only reachable before the first one arrived) there is nothing to choose
    // a view from.
    if (!isObject(status)) return;

    elements.installButton.hidden = false;
    if (!isObject(status.exists) || status.exists.patcher !== true) {
      showInstallMode('Install');
      setStatusLine('Patcher missing');
    } else if (isInstalled(status)) {
      mode = 'ready';
      if (status.updateAvailable === true) {
        setStatusLine(`Update ${status.remote && status.remote.version}`);
        showUpdateMode();
      } else {
        setStatusLine('Ready');
        showLaunchMode();
      }
    } else {
      const hasState = isObject(status.state);
      showInstallMode(hasState ? 'Repair' : 'Install');
      setStatusLine(hasState ? 'Repair available' : '');
    }
  }

  async function refreshStatus() {
    const status = await window.launcher.getStatus();
    renderStatus(status);
  }

  function applyByteProgress(event) {
    hasRealProgress = true;
    const total = toNumber(event.total_bytes);
    const downloaded = toNumber(event.total_downloaded);
    const percent = total === 0 ? 100 : Math.min(100, Math.max(2, (downloaded / total) * 100));
    // toFixed picks the nearer hundredth of the exact value and the larger one on a tie.
    setBar(`${percent.toFixed(2)}%`);
    setPercent(`${Math.trunc(percent)}%`);
  }

  function handlePatchEvent(event) {
    if (!isObject(event)) return;
    const type = event.type;
    if (typeof event.line === 'string' && event.line !== '') {
      addLog(event.line, typeof type === 'string' ? type : 'stdout');
    }

    switch (type) {
      case 'manifest':
        hasRealProgress = true;
        elements.versionText.textContent = `${event.channel} ${event.version}`;
        if (toNumber(event.total_bytes) > 0) {
          setBar('2%');
          setPercent('0%');
        } else {
          setBar('100%');
          setPercent('100%');
        }
        addLog(`${event.changed_files} files to update`, 'stdout');
        break;
      case 'file_start':
        elements.versionText.textContent = String(event.path);
        addLog(String(event.path), 'stdout');
        break;
      case 'progress':
        applyByteProgress(event);
        break;
      case 'complete':
        setBar('100%');
        setPercent('100%');
        break;
      case 'done':
        setBar('100%');
        setStatusLine('Ready');
        mode = 'idle';
        break;
      case 'paused':
        mode = 'paused';
        elements.pauseButton.disabled = false;
        showPausedMode();
        break;
      case 'error':
        setStatusLine('Install failed');
        mode = 'idle';
        elements.pauseButton.disabled = false;
        break;
      default:
        break;
    }
  }

  async function startPatch() {
    patchLineCount = 0;
    hasRealProgress = false;
    elements.logList.replaceChildren();
    setBar('10%');
    setPercent('0%');
    elements.versionText.textContent = 'Preparing update';
    mode = 'patching';
    renderStatus(currentStatus);
    try {
      await window.launcher.startPatch();
    } catch (reason) {
      addLog(rejectionText(reason), 'stderr');
      mode = 'idle';
      await refreshStatus();
    }
  }

  async function launch(action) {
    setStatusLine('Checking');
    let status;
    try {
      status = await window.launcher.getStatus();
    } catch (reason) {
      addLog(rejectionText(reason), 'stderr');
      elements.progressArea.hidden = false;
      return;
    }
    currentStatus = status;
    const remoteError = isObject(status) && isObject(status.remote) ? status.remote.error : null;
    if (typeof remoteError === 'string' && remoteError !== '') {
      setStatusLine('Update check failed');
      elements.progressArea.hidden = false;
      addLog(`Update check failed: ${remoteError}`, 'stderr');
      return;
    }
    if (isObject(status) && status.updateAvailable === true) {
      renderStatus(status);
      return;
    }
    try {
      await action();
    } catch (reason) {
      addLog(rejectionText(reason), 'stderr');
      elements.progressArea.hidden = false;
    }
  }

  function pause() {
    elements.pauseButton.disabled = true;
    setStatusLine('Pausing');
    window.launcher.pausePatch();
  }

  function openSettingsDialog() {
    if (!elements.settingsDialog.open) elements.settingsDialog.showModal();
  }

  async function saveSettings(event) {
    event.preventDefault();
    // Before the first status the fields are empty, and saving them would overwrite every
    // setting with blanks.
    if (currentStatus === null) return;
    const config = {};
    for (const [member, id] of configFields) config[member] = elements[id].value.trim();
    config.prune = elements.pruneInput.checked;
    const status = await window.launcher.saveConfig(config);
    mode = 'idle';
    renderStatus(status);
    elements.settingsDialog.close();
  }

  elements.minimizeButton.addEventListener('click', () => window.launcher.minimize());
  elements.closeButton.addEventListener('click', () => window.launcher.close());
  elements.installButton.addEventListener('click', () => startPatch());
  elements.pauseButton.addEventListener('click', () => pause());
  elements.playButton.addEventListener('click', () => launch(window.launcher.play));
  elements.testCenterButton.addEventListener('click', () => launch(window.launcher.testCenter));
  elements.settingsButton.addEventListener('click', () => launch(window.launcher.settingsApp));
  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey && event.key === ',') {
      event.preventDefault();
      openSettingsDialog();
    }
  });
  elements.openConfigButton.addEventListener('click', () => window.launcher.openConfig());
  elements.saveSettingsButton.addEventListener('click', saveSettings);

  window.launcher.onPatchEvent(handlePatchEvent);
  window.launcher.onStatusUpdate((status) => renderStatus(status));
  refreshStatus();
})();
