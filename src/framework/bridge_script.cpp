#include "framework/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace sorvane::framework {
namespace {

// Page scripts cannot touch the message handler: it exists only in an isolated
// world injected into the top frame. The page asks through DOM events that
// carry JSON text; the transport answers with an envelope
// {"ok":true,"value":...} or {"ok":false,"error":"text"}, the text itself as
// the detail of an event named for the call ("sorvane:reply:ID"): an answer
// of megabytes reaches the page without being copied or encoded again.
constexpr std::string_view kTransport = R"JS(
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.sorvane;
  const ownPage = location.protocol === "sorvane:" && location.host === "localhost" && window === window.top;
  const answer = (id, envelope) => {
    document.dispatchEvent(new CustomEvent("sorvane:reply:" + id, { detail: envelope }));
  };
  document.addEventListener("sorvane:call", (event) => {
    let call;
    try {
      call = JSON.parse(String(event.detail));
    } catch (e) {
      return;
    }
    if (!ownPage || !handler) {
      answer(call.id, JSON.stringify({ ok: false, error: "calls are accepted only from the application's own pages" }));
      return;
    }
    // The native side answers every call, success or failure, with the
    // envelope's text as the reply's error message; a rejection of the
    // engine's own becomes an error envelope.
    const settle = (error) => {
      const text = typeof error === "string" ? error : error && typeof error.message === "string" ? error.message : String(error);
      answer(call.id, text.startsWith('{"ok":') ? text : JSON.stringify({ ok: false, error: text }));
    };
    handler.postMessage(call.message).then(settle, settle);
  });
})();
)JS";

// Channel messages carry a sequence number and are handed over strictly in order.
constexpr std::string_view kPage = R"JS(
(() => {
  if (window.__SORVANE_IPC__) return;
  const channels = new Map();
  const listeners = new Map();
  let nextId = 1;
  const define = (obj, name, value) => Object.defineProperty(obj, name, { value, enumerable: false });
  const ipc = {};
  define(ipc, "label", __LABEL__);
  define(ipc, "invoke", (cmd, args) => new Promise((resolve, reject) => {
    let message;
    try {
      message = JSON.stringify({ cmd, args: args === undefined ? {} : args });
    } catch (e) {
      reject(String(e));
      return;
    }
    const id = nextId++;
    document.addEventListener("sorvane:reply:" + id, (event) => {
      let envelope;
      try {
        envelope = JSON.parse(String(event.detail));
      } catch (e) {
        reject("invalid reply");
        return;
      }
      if (envelope.ok) resolve(envelope.value); else reject(envelope.error);
    }, { once: true });
    document.dispatchEvent(new CustomEvent("sorvane:call", { detail: JSON.stringify({ id, message }) }));
  }));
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

std::string transport_script() { return std::string(kTransport); }

std::string page_script(std::string_view label) {
  std::string script(kPage);
  const std::string quoted = nlohmann::json(std::string(label)).dump();
  script.replace(script.find("__LABEL__"), 9, quoted);
  return script;
}

}  // namespace sorvane::framework
