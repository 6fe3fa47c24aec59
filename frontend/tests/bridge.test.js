'use strict';
// The page's bridge as the shell installs it (bridge/bridge.js over a transport
// file), run in a bare context with a stand-in transport: window.backend, its
// calls and their answers, events, and both transports the shells use.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const bridgeFile = (name) => fs.readFileSync(path.join(__dirname, '..', 'bridge', name), 'utf8');

// A window with the bridge installed over `transport` (an object, or a
// transport file's text run in the window), as the shell composes them.
function install({ methods = ['App.Convert', 'App.GetRate', 'App.SendStar'], transport, window = {} } = {}) {
  const errors = [];
  const context = vm.createContext({ window, console: { error: (e) => errors.push(e) } });
  const make = vm.runInContext(bridgeFile('bridge.js'), context);
  const handler = typeof transport === 'string' ? vm.runInContext(transport, context) : transport;
  make(handler, methods);
  return { window, backend: window.backend, errors };
}

// A transport that writes down what it is sent and answers from `answer`.
function recordingTransport(answer = () => Promise.resolve('null')) {
  const sent = [];
  return {
    sent,
    postMessage(text) {
      sent.push(text);
      return answer(text);
    },
  };
}

// A value made in the bridge's context, as one of this context (deepEqual
// tells objects of two contexts apart by their prototypes).
const plain = (value) => JSON.parse(JSON.stringify(value));

const settled = (promise) =>
  promise.then(
    (value) => ({ value }),
    (error) => ({ error: error.message }),
  );

test('window.backend has the bound operations by object, and nothing can change it', () => {
  const { window, backend } = install({
    transport: recordingTransport(),
    methods: ['App.Convert', 'App.GetRate', 'Test.Echo'],
  });
  assert.deepEqual(Object.keys(backend).sort(), ['App', 'Test', 'on', 'openURL']);
  assert.deepEqual(Object.keys(backend.App).sort(), ['Convert', 'GetRate']);
  assert.equal(typeof backend.Test.Echo, 'function');
  assert.ok(Object.isFrozen(backend) && Object.isFrozen(backend.App));
  assert.throws(() => {
    window.backend = {};
  }, 'the page cannot replace it');
  assert.equal(window.backend, backend);
  assert.ok(Object.keys(window).includes('backend'));
});

test('calls go out as JSON text; answers are parsed, never run', async () => {
  const answers = {
    'App.GetRate': '{"success":true,"rate":97.8335}',
    'App.Convert': JSON.stringify({ text: '</script><script>window.pwned = 1</script>' }),
  };
  const transport = recordingTransport((text) => Promise.resolve(answers[JSON.parse(text).method] ?? 'null'));
  const { window, backend } = install({ transport });
  assert.deepEqual(plain(await backend.App.GetRate('USD', '09.11.2024')), { success: true, rate: 97.8335 });
  assert.deepEqual(plain(await backend.App.Convert({ amount: 1.5, currency: 'USD' })), {
    text: '</script><script>window.pwned = 1</script>',
  });
  assert.equal(window.pwned, undefined);
  assert.equal(await backend.App.SendStar(), null);
  assert.equal(await backend.openURL(new URL('https://example.org/a')), null);
  assert.deepEqual(
    transport.sent.map((t) => JSON.parse(t)),
    [
      { method: 'App.GetRate', args: ['USD', '09.11.2024'] },
      { method: 'App.Convert', args: [{ amount: 1.5, currency: 'USD' }] },
      { method: 'App.SendStar', args: [] },
      { method: 'openURL', args: ['https://example.org/a'] },
    ],
  );
  assert.ok(transport.sent.every((t) => typeof t === 'string'));
});

test('a refused call rejects with the program\'s message', async () => {
  const transport = recordingTransport(() => Promise.reject(new Error('shell: the call is too long')));
  const { backend } = install({ transport });
  assert.deepEqual(await settled(backend.App.Convert('x'.repeat(70000))), { error: 'shell: the call is too long' });
});

test('events reach every listener of their name, once each, until it unsubscribes', () => {
  const { window, backend, errors } = install({ transport: recordingTransport() });
  const heard = [];
  const off = backend.on('about:open', () => heard.push('first'));
  backend.on('about:open', () => {
    throw new Error('a listener that fails');
  });
  backend.on('about:open', () => heard.push('third'));
  backend.on('link:failed', () => heard.push('link'));
  assert.equal(window.__zentoraEmit('about:open'), true);
  assert.deepEqual(heard, ['first', 'third'], 'a failing listener keeps no other from hearing');
  assert.equal(errors.length, 1);
  off();
  window.__zentoraEmit('about:open');
  window.__zentoraEmit('nobody listens');
  assert.deepEqual(heard, ['first', 'third', 'third']);
  assert.throws(() => backend.on('about:open', 'not a function'), { name: 'TypeError' });
});

test('over the WebKit transport the calls go to the shell\'s message handler', async () => {
  const handler = recordingTransport(() => Promise.resolve('"курс"'));
  const window = { webkit: { messageHandlers: { zentora: handler } } };
  const { backend } = install({ transport: bridgeFile('webkit-transport.js'), window });
  assert.equal(await backend.App.GetRate('USD'), 'курс');
  assert.deepEqual(JSON.parse(handler.sent[0]), { method: 'App.GetRate', args: ['USD'] });
});

test('over the Windows transport calls, answers and events go through the message channel', async () => {
  const listeners = [];
  const posted = [];
  const webview = {
    addEventListener: (type, fn) => type === 'message' && listeners.push(fn),
    postMessage: (m) => posted.push(JSON.parse(m)),
  };
  const window = { chrome: { webview } };
  const { backend } = install({ transport: bridgeFile('windows-transport.js'), window });
  const deliver = (data) => listeners.forEach((fn) => fn({ data }));

  const rate = backend.App.GetRate('USD', '09.11.2024');
  const failed = settled(backend.App.Convert({}));
  assert.deepEqual(posted, [
    { id: 1, call: JSON.stringify({ method: 'App.GetRate', args: ['USD', '09.11.2024'] }) },
    { id: 2, call: JSON.stringify({ method: 'App.Convert', args: [{}] }) },
  ]);
  deliver({ id: 2, error: 'сбой источника' });
  deliver({ id: 1, result: '{"success":true}' });
  assert.deepEqual(plain(await rate), { success: true });
  assert.deepEqual(await failed, { error: 'сбой источника' });

  let opened = 0;
  backend.on('about:open', () => opened++);
  deliver({ event: 'about:open' });
  assert.equal(opened, 1);
});
