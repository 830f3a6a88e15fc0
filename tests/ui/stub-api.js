// Stand-in for the shell's page API, injected before the page's own scripts. It records every call
// and answers from window.__PV_CONFIG: a value, {"$error": text} (rejects), {"$pending": true}
// (held until the test settles it) or {"$seq": [...]} (one entry per call, the last one repeats).
(() => {
  const cfg = window.__PV_CONFIG || { answers: {} };
  const answers = cfg.answers || {};
  const calls = [];
  const shell = [];
  const listeners = {};
  const pending = [];
  const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function pick(key) {
    let a = answers[key];
    if (a && typeof a === 'object' && Array.isArray(a.$seq)) a = a.$seq.length > 1 ? a.$seq.shift() : a.$seq[0];
    return a;
  }
  function answer(key, record) {
    const a = pick(key);
    if (a === undefined) return Promise.reject(new Error('Unknown command ' + key));
    if (a && typeof a === 'object' && typeof a.$error === 'string') return Promise.reject(new Error(a.$error));
    if (a && typeof a === 'object' && a.$pending) {
      return new Promise((resolve, reject) => pending.push({ key, record, resolve, reject }));
    }
    return Promise.resolve(copy(a));
  }

  window.__pv = {
    calls, shell, listeners, pending, answers,
    emit(event, payload) {
      for (const h of listeners[event] || []) h(copy(payload));
    },
    settle(key, value, errorText) {
      const i = pending.findIndex((p) => p.key === key);
      if (i < 0) return false;
      const [p] = pending.splice(i, 1);
      if (errorText != null) p.reject(new Error(errorText));
      else p.resolve(copy(value));
      return true;
    },
    progress: null,
  };

  const shellOp = (name) => (...args) => {
    shell.push({ name, args: copy(args) });
    return answer('$shell.' + name, shell[shell.length - 1]);
  };

  window.parlavine = {
    invoke(name, args) {
      const record = { name, args: copy(args ?? {}) };
      calls.push(record);
      return answer(name, record);
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {
        listeners[event] = (listeners[event] || []).filter((h) => h !== handler);
      });
    },
    closeWindow: shellOp('closeWindow'),
    openUrl: shellOp('openUrl'),
    revealItem: shellOp('revealItem'),
    restart: shellOp('restart'),
    updater: {
      check: shellOp('updater.check'),
      downloadAndInstall(onProgress) {
        window.__pv.progress = onProgress;
        return shellOp('updater.downloadAndInstall')();
      },
    },
  };
})();
