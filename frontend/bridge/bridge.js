// The page's way to the program, installed by the shell before any page
// script runs: window.backend with one Promise-returning function for each
// bound operation ("Object.Method" becomes backend.Object.Method), on(name, fn)
// for the program's events and openURL(url) for the default browser.
//
// This file is a function of two arguments: `transport`, an object whose
// postMessage(text) returns a Promise of the answer's text (each window system
// has its own, see the other files here), and `methods`, the names of the
// bound operations. Calls go out as JSON text and answers come back as JSON
// text that is parsed, never run: a result that holds script stays data.
(function (transport, methods) {
  'use strict';
  const call = (method, args) =>
    transport.postMessage(JSON.stringify({ method: method, args: args })).then((text) => JSON.parse(text));
  const listeners = new Map();
  const backend = {
    on(name, fn) {
      if (typeof fn !== 'function') throw new TypeError('backend.on needs a function');
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return () => listeners.get(name).delete(fn);
    },
    openURL(url) {
      return call('openURL', [String(url)]);
    },
  };
  const objects = {};
  for (const full of methods) {
    const dot = full.indexOf('.');
    const obj = full.slice(0, dot);
    const name = full.slice(dot + 1);
    objects[obj] = objects[obj] || {};
    objects[obj][name] = (...args) => call(full, args);
  }
  for (const obj of Object.keys(objects)) backend[obj] = Object.freeze(objects[obj]);
  // How the program's events reach the page's listeners; a listener that
  // throws does not keep the others from hearing of it.
  Object.defineProperty(window, '__zentoraEmit', {
    value: (name) => {
      for (const fn of Array.from(listeners.get(name) || [])) {
        try {
          fn();
        } catch (e) {
          console.error(e);
        }
      }
      return true;
    },
  });
  Object.defineProperty(window, 'backend', { value: Object.freeze(backend), enumerable: true });
})
