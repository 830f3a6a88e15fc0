#include "platform/shell/page_api.h"

#include <nlohmann/json.hpp>

namespace parlavine::shell {
namespace {

// Messages to the program: {"cmd": name, "args": {...}} for commands, {"op": name, "args": {...}} for the
// shell's own operations. The answer is compact JSON text; a refusal rejects with an Error.
constexpr const char* kPageApi = R"JS(
(() => {
  'use strict';
  if (window.parlavine) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.parlavine;
  const post = (message) => {
    if (!bridge) return Promise.reject(new Error('The page API is not available'));
    let text;
    try { text = JSON.stringify(message); } catch (e) { return Promise.reject(e); }
    return bridge.postMessage(text).then((answer) => JSON.parse(answer));
  };
  const args = (a) => (a === undefined || a === null ? {} : a);
  const listeners = new Map();
  let nextId = 1;
  const progress = new Map();
  const deliver = (event, payload) => {
    if (event === 'parlavine://updater-progress') {
      const fn = payload && progress.get(payload.id);
      if (fn) {
        try { fn(payload.data === undefined ? { event: payload.event } : { event: payload.event, data: payload.data }); }
        catch (e) { console.error(e); }
      }
      return;
    }
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of Array.from(set.values())) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, '__parlavineEvent', { value: deliver, writable: false, configurable: false });
  const api = {
    label: LABEL,
    invoke(name, a) { return post({ cmd: String(name), args: args(a) }); },
    listen(event, fn) {
      if (typeof fn !== 'function') return Promise.reject(new Error('listen needs a handler function'));
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, fn);
      return Promise.resolve(() => {
        const set = listeners.get(event);
        if (set) set.delete(id);
      });
    },
    closeWindow() { return post({ op: 'window:close', args: {} }); },
    openUrl(url) { return post({ op: 'opener:open-url', args: { url: String(url) } }); },
    revealItem(path) { return post({ op: 'opener:reveal-item-in-dir', args: { path: String(path) } }); },
    restart() { return post({ op: 'process:restart', args: {} }); },
    updater: Object.freeze({
      check() { return post({ op: 'updater:check', args: {} }); },
      downloadAndInstall(onProgress) {
        const id = nextId++;
        if (typeof onProgress === 'function') progress.set(id, onProgress);
        const done = () => progress.delete(id);
        return post({ op: 'updater:download-and-install', args: { progressId: id } }).then(
          (v) => { done(); return v; }, (e) => { done(); throw e; });
      },
    }),
  };
  Object.defineProperty(window, 'parlavine', { value: Object.freeze(api), writable: false, configurable: false });
})();
)JS";

}  // namespace

std::string page_api_script(std::string_view label) {
  std::string script = kPageApi;
  std::string quoted = nlohmann::json(std::string(label)).dump();
  script.replace(script.find("LABEL"), 5, quoted);
  return script;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__parlavineEvent && window.__parlavineEvent(" + nlohmann::json(std::string(event)).dump() + "," +
         std::string(payload_json) + ");";
}

}  // namespace parlavine::shell
