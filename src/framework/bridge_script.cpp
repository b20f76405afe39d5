#include "framework/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace sorvane::framework {
namespace {

// Transport: postMessage with a reply carries {cmd, args} and answers with an
// envelope {"ok":true,"value":...} or {"ok":false,"error":"text"}; the error
// text reaches the caller unchanged. Channel messages carry a sequence number
// and are handed over strictly in order.
constexpr std::string_view kScript = R"JS(
(() => {
  if (window.__SORVANE_IPC__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.sorvane;
  const channels = new Map();
  const listeners = new Map();
  let nextId = 1;
  const define = (obj, name, value) => Object.defineProperty(obj, name, { value, enumerable: false });
  const ipc = {};
  define(ipc, "label", __LABEL__);
  define(ipc, "invoke", (cmd, args) => {
    if (!handler) return Promise.reject("the command bridge is not available");
    let message;
    try {
      message = JSON.stringify({ cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return handler.postMessage(message).then((reply) => {
      const envelope = JSON.parse(reply);
      if (envelope.ok) return envelope.value;
      throw envelope.error;
    });
  });
  define(ipc, "channel", (onMessage) => {
    const id = nextId++;
    channels.set(id, { next: 0, pending: new Map(), onMessage });
    return id;
  });
  define(ipc, "closeChannel", (id) => channels.delete(id));
  define(ipc, "addListener", (event, fn) => {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, fn);
    return id;
  });
  define(ipc, "removeListener", (id) => {
    for (const map of listeners.values()) map.delete(id);
  });
  define(ipc, "__deliver", (id, seq, payload) => {
    const ch = channels.get(id);
    if (!ch) return;
    ch.pending.set(seq, payload);
    while (ch.pending.has(ch.next)) {
      const value = ch.pending.get(ch.next);
      ch.pending.delete(ch.next);
      ch.next += 1;
      try { ch.onMessage(value); } catch (e) { console.error(e); }
    }
  });
  define(ipc, "__event", (event, payload) => {
    const map = listeners.get(event);
    if (!map) return;
    for (const fn of [...map.values()]) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  });
  Object.freeze(ipc);
  Object.defineProperty(window, "__SORVANE_IPC__", { value: ipc, enumerable: false, configurable: false, writable: false });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view label) {
  std::string script(kScript);
  const std::string quoted = nlohmann::json(std::string(label)).dump();
  script.replace(script.find("__LABEL__"), 9, quoted);
  return script;
}

}  // namespace sorvane::framework
