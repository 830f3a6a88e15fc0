// The one place where the pages meet the shell's page API (window.parlavine).
// Commands and events go through invoke/listen; the shell operations the manifest grants
// (close own window, open URL, reveal a folder, restart, updater) are wrapped here so that
// their names are fixed in one file.

function api() {
  const p = window.parlavine;
  if (!p) throw new Error('The page API is not available');
  return p;
}

// Invokes a program command; resolves with its JSON answer, rejects with an Error holding its text.
export function invoke(name, args = {}) {
  try {
    return Promise.resolve(api().invoke(name, args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Registers an event handler; resolves with the unlisten function.
export function listen(event, handler) {
  try {
    return Promise.resolve(api().listen(event, handler));
  } catch (e) {
    return Promise.reject(e);
  }
}

function call(name, ...args) {
  try {
    const fn = api()[name];
    if (typeof fn !== 'function') return Promise.reject(new Error(name + ' is not available'));
    return Promise.resolve(fn.apply(api(), args));
  } catch (e) {
    return Promise.reject(e);
  }
}

// Closes the window of this page.
export function closeWindow() { return call('closeWindow'); }

// Opens a mailto:, tel:, http: or https: URL with the user's default application.
export function openUrl(url) { return call('openUrl', url); }

// Shows a file or folder in the file manager.
export function revealItem(path) { return call('revealItem', path); }

// Restarts the program (after an installed update).
export function restart() { return call('restart'); }

// Asks the updater for a newer version: resolves with null or an update {version, ...}.
export function checkUpdate() {
  try {
    const u = api().updater;
    if (!u || typeof u.check !== 'function') return Promise.reject(new Error('The updater is not available'));
    return Promise.resolve(u.check());
  } catch (e) {
    return Promise.reject(e);
  }
}

// Downloads, verifies and installs the update found by the last check. onProgress receives
// {event: "Started", data: {contentLength}} | {event: "Progress", data: {chunkLength}} | {event: "Finished"}.
export function downloadAndInstall(onProgress) {
  try {
    const u = api().updater;
    if (!u || typeof u.downloadAndInstall !== 'function') {
      return Promise.reject(new Error('The updater is not available'));
    }
    return Promise.resolve(u.downloadAndInstall(onProgress));
  } catch (e) {
    return Promise.reject(e);
  }
}

// The text of a rejected call, as the program gave it.
export function errorText(e) {
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}
