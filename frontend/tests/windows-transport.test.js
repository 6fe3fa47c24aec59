'use strict';
// The bridge's transport in the Windows window program (bridge/windows-transport.js,
// installed by the shell in every document with the bridge), run against a
// stand-in for the web view's message channel (window.chrome.webview): messages
// the page posts, and answers and events as the shell posts them back (already
// parsed, as PostWebMessageAsJson delivers them).

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const transportScript = fs.readFileSync(path.join(__dirname, '..', 'bridge', 'windows-transport.js'), 'utf8');

// A page with the transport installed: what it posted, and a way to answer.
function openTransport({ withEmitter = true } = {}) {
  const listeners = [];
  const posted = [];
  const emitted = [];
  const webview = {
    addEventListener(type, listener) {
      if (type === 'message') listeners.push(listener);
    },
    postMessage(message) {
      posted.push(message);
    },
  };
  const window = { chrome: { webview } };
  if (withEmitter) window.__zentoraEmit = (name) => emitted.push(name);
  const transport = vm.runInNewContext(transportScript, { window });
  return {
    transport,
    posted,
    emitted,
    deliver(data) {
      for (const l of listeners) l({ data });
    },
  };
}

const settled = (promise) =>
  promise.then(
    (value) => ({ value }),
    (error) => ({ error: error.message }),
  );

test('each call goes out as {id, call} with an id of its own', () => {
  const page = openTransport();
  page.transport.postMessage('{"method":"App.GetRate","args":["USD","09.11.2024"]}');
  page.transport.postMessage('second');
  assert.deepEqual(
    page.posted.map((m) => JSON.parse(m)),
    [
      { id: 1, call: '{"method":"App.GetRate","args":["USD","09.11.2024"]}' },
      { id: 2, call: 'second' },
    ],
  );
  assert.ok(page.posted.every((m) => typeof m === 'string'), 'posted as text');
});

test('answers reach their own calls in any order; results stay text', async () => {
  const page = openTransport();
  const first = settled(page.transport.postMessage('a'));
  const second = settled(page.transport.postMessage('b'));
  const third = settled(page.transport.postMessage('c'));
  const scriptText = '"</script><script>window.pwned = 1</script>"';
  page.deliver({ id: 3, error: 'shell: no such method "X"' });
  page.deliver({ id: 1, result: scriptText });
  page.deliver({ id: 2, result: '{"success":true}' });
  assert.deepEqual(await first, { value: scriptText });
  assert.deepEqual(await second, { value: '{"success":true}' });
  assert.deepEqual(await third, { error: 'shell: no such method "X"' });
});

test('messages that answer no waiting call are ignored', async () => {
  const page = openTransport();
  const call = settled(page.transport.postMessage('a'));
  const cases = [null, undefined, 'text', 42, [], { id: 99, result: 'x' }, { id: '1', result: 'x' }, {}];
  for (const data of cases) page.deliver(data);
  page.deliver({ id: 1, result: 'first' });
  page.deliver({ id: 1, result: 'second' }); // answered once only
  assert.deepEqual(await call, { value: 'first' });
  assert.deepEqual(page.emitted, []);
});

test('events go to the page emitter and answer no call', async () => {
  const page = openTransport();
  const call = settled(page.transport.postMessage('a'));
  page.deliver({ event: 'about:open' });
  page.deliver({ event: 'link:failed', id: 1, result: 'not an answer' });
  assert.deepEqual(page.emitted, ['about:open', 'link:failed']);
  page.deliver({ id: 1, result: 'answer' });
  assert.deepEqual(await call, { value: 'answer' });

  const early = openTransport({ withEmitter: false });
  assert.doesNotThrow(() => early.deliver({ event: 'about:open' }), 'an event before the page listens');
});

test('the transport cannot be changed by the page', () => {
  const { transport } = openTransport();
  assert.ok(Object.isFrozen(transport));
});
