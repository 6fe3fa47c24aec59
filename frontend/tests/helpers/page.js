'use strict';
// Loads the real page into a jsdom window: index.html as the document, then the page's own
// scripts, run as plain scripts in the order index.html lists them, in one global scope.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { pathToFileURL } = require('node:url');
const { mock } = require('node:test');
const { JSDOM, VirtualConsole } = require('jsdom');

const FRONTEND_DIR = path.resolve(__dirname, '..', '..');
const INDEX_PATH = path.join(FRONTEND_DIR, 'index.html');

function readFrontendFile(relativePath) {
  return fs.readFileSync(path.join(FRONTEND_DIR, relativePath), 'utf8');
}

// The page without running anything: for checks of the markup itself.
function parseIndex() {
  return new JSDOM(readFrontendFile('index.html'), { url: pathToFileURL(INDEX_PATH).href });
}

// Runs the page's scripts up to and including scripts/<upTo>.js. Returns the window, a way to
// evaluate code in the page's global scope (where its top-level let/const live) and what the
// page wrote to its console.
function loadPage({ upTo = 'status-bar' } = {}) {
  const consoleMessages = [];
  const virtualConsole = new VirtualConsole();
  for (const level of ['log', 'info', 'warn', 'error']) {
    virtualConsole.on(level, (...args) => consoleMessages.push({ level, text: args.join(' ') }));
  }
  virtualConsole.on('jsdomError', (err) => consoleMessages.push({ level: 'jsdomError', text: String(err) }));

  const dom = new JSDOM(readFrontendFile('index.html'), {
    url: pathToFileURL(INDEX_PATH).href,
    runScripts: 'outside-only',
    virtualConsole,
  });
  const sources = [...dom.window.document.querySelectorAll('script[src]')].map((s) => s.getAttribute('src'));
  const last = sources.indexOf(`scripts/${upTo}.js`);
  if (last < 0) {
    throw new Error(`index.html does not load scripts/${upTo}.js`);
  }
  const context = dom.getInternalVMContext();
  for (const source of sources.slice(0, last + 1)) {
    const file = path.join(FRONTEND_DIR, source);
    new vm.Script(fs.readFileSync(file, 'utf8'), { filename: file }).runInContext(context);
  }
  return {
    dom,
    window: dom.window,
    document: dom.window.document,
    consoleMessages,
    evaluate: (code) => new vm.Script(code).runInContext(context),
  };
}

// Mocks the runner's setTimeout/clearTimeout, which jsdom's window timers are built on, so the
// page keeps its own browser-like timers while the test moves the clock.
function mockTimeouts() {
  try {
    mock.timers.enable({ apis: ['setTimeout'] });
  } catch (err) {
    if (err.code !== 'ERR_INVALID_ARG_TYPE') throw err;
    mock.timers.enable(['setTimeout']); // the older form of Node 18
  }
  return mock.timers;
}

module.exports = { FRONTEND_DIR, readFrontendFile, parseIndex, loadPage, mockTimeouts };
