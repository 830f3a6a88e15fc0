// Update bar: checks the update feed through the shell's updater and installs on request.
import { checkUpdate, downloadAndInstall, restart, errorText } from './bridge.js';
import { $, setText, show } from './dom.js';
import { page } from './state.js';

export const SITE_ADDRESS = 'https://parlavine.meraxis.com';
const MIN_GAP_MS = 300000;

let keptUpdate = null;
let lastAttempt = 0;

export async function checkForUpdate() {
  const now = Date.now();
  if (now - lastAttempt < MIN_GAP_MS) return;
  lastAttempt = now;
  let update;
  try {
    update = await checkUpdate();
  } catch (_) {
    return;
  }
  if (!update) return;
  keptUpdate = update;
  setText($('update-text'), 'A new version of YAVO Parlavine (' + update.version + ') is available.');
  show($('update-bar'), true);
}

export async function installUpdate() {
  if (!keptUpdate) return;
  const text = $('update-text');
  if (page.recording) {
    setText(text, 'Stop the recording first, then install the new version.');
    return;
  }
  // A restart in the middle of processing would lose the transcript and summary of that recording.
  if (page.processing) {
    setText(text, 'Wait until the recording is transcribed and summarized, then install the new version.');
    return;
  }
  const btn = $('update-btn');
  btn.disabled = true;
  let total = 0;
  let received = 0;
  try {
    await downloadAndInstall((ev) => {
      if (!ev) return;
      if (ev.event === 'Started') {
        total = (ev.data && ev.data.contentLength) || 0;
      } else if (ev.event === 'Progress') {
        received += (ev.data && ev.data.chunkLength) || 0;
        setText(text, total > 0 ? 'Downloading the new version… ' + Math.round((100 * received) / total) + '%'
          : 'Downloading the new version…');
      } else if (ev.event === 'Finished') {
        setText(text, 'Installing… YAVO Parlavine restarts by itself.');
      }
    });
    await restart();
  } catch (e) {
    setText(text, "The update didn't install (" + errorText(e) + '). Download it from ' + SITE_ADDRESS + ' instead.');
    btn.disabled = false;
  }
}

export function wireUpdates() {
  $('update-btn').addEventListener('click', installUpdate);
  setInterval(checkForUpdate, 1800000);
  window.addEventListener('focus', checkForUpdate);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') checkForUpdate();
  });
}
