// The bridge's transport in the Windows web view: calls go out as {id, call}
// through the web view's message channel; the answer comes back as {id, result}
// (the result's JSON text, parsed by the bridge, never run) or {id, error},
// and the program's events as {event}.
(() => {
  const channel = window.chrome.webview;
  const waiting = new Map();
  let last = 0;
  channel.addEventListener('message', (e) => {
    const m = e.data;
    if (m === null || typeof m !== 'object') return;
    if (typeof m.event === 'string') {
      if (window.__zentoraEmit) window.__zentoraEmit(m.event);
      return;
    }
    const w = waiting.get(m.id);
    if (!w) return;
    waiting.delete(m.id);
    if (typeof m.error === 'string') w.reject(new Error(m.error));
    else w.resolve(String(m.result));
  });
  return Object.freeze({
    postMessage(text) {
      return new Promise((resolve, reject) => {
        const id = ++last;
        waiting.set(id, { resolve, reject });
        channel.postMessage(JSON.stringify({ id: id, call: String(text) }));
      });
    },
  });
})()
