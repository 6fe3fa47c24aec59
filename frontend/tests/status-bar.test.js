'use strict';
// The status bar, in the real page markup, with the runner's clock in place of real time.

const { test, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, mockTimeouts } = require('./helpers/page');

let page;
let timers;

beforeEach(() => {
  timers = mockTimeouts();
  page = loadPage({ upTo: 'status-bar' });
});

afterEach(() => {
  page.window.close();
  timers.reset();
});

function bar() {
  const { document } = page;
  const element = document.getElementById('status-bar');
  const message = document.getElementById('status-message');
  return {
    shown: !element.classList.contains('hidden'),
    icon: document.getElementById('status-icon').textContent,
    text: message.textContent,
    classes: message.className,
  };
}

const pendingTimer = () => page.evaluate('statusTimeoutId');

test('the bar is hidden at load', () => {
  assert.equal(bar().shown, false);
  assert.equal(pendingTimer(), null);
});

test('each kind of message has its icon, colour class and own time', () => {
  // [call, args, icon, class list, hides after (ms) or null for never]
  const cases = [
    ['showSuccess', ['Готово'], '\u2705', 'status-message success', 3000],
    ['showInfo', ['Готов к работе', 2000], '\u2139\uFE0F', 'status-message info', 2000],
    ['showWarning', ['Осторожно'], '\u26A0\uFE0F', 'status-message warning', 5000],
    ['showError', ['Сбой'], '\u274C', 'status-message error', null],
    ['showStatus', ['По умолчанию'], '\u2139\uFE0F', 'status-message info', 3000],
    ['showStatus', ['Своё время', 'success', 700], '\u2705', 'status-message success', 700],
    ['showStatus', ['Ошибка со временем', 'error', 700], '\u274C', 'status-message error', null],
    // A type outside the table shows the info sign and does not hide by itself.
    ['showStatus', ['Иное', 'notice'], '\u2139\uFE0F', 'status-message notice', null],
  ];
  for (const [call, args, icon, classes, hidesAfter] of cases) {
    page.window.clearStatus();
    page.window[call](...args);
    assert.deepEqual(bar(), { shown: true, icon, text: args[0], classes }, `${call}(${args})`);
    if (hidesAfter === null) {
      timers.tick(60_000);
      assert.equal(bar().shown, true, `${call}(${args}) stays`);
      assert.equal(pendingTimer(), null);
    } else {
      timers.tick(hidesAfter - 1);
      assert.equal(bar().shown, true, `${call}(${args}) before its time`);
      timers.tick(1);
      assert.equal(bar().shown, false, `${call}(${args}) after its time`);
      assert.equal(pendingTimer(), null);
    }
  }
});

test('a later error is never hidden by the timer of an earlier message', () => {
  const w = page.window;
  w.showSuccess('Конвертация выполнена успешно', 3000);
  timers.tick(1000);
  w.showError('Дата не может быть в будущем');
  timers.tick(2000); // the success message's three seconds are over
  assert.deepEqual(bar(), {
    shown: true,
    icon: '\u274C',
    text: 'Дата не может быть в будущем',
    classes: 'status-message error',
  });
  timers.tick(60_000);
  assert.equal(bar().shown, true);
});

test('a second message gets its full time', () => {
  const w = page.window;
  w.showInfo('первое', 2000);
  timers.tick(1500);
  w.showInfo('второе', 2000);
  timers.tick(500); // the first message's time is over
  assert.equal(bar().shown, true);
  assert.equal(bar().text, 'второе');
  timers.tick(1499);
  assert.equal(bar().shown, true);
  timers.tick(1);
  assert.equal(bar().shown, false);
});

test('a duration of 0 keeps the message until it is replaced or cleared', () => {
  const w = page.window;
  w.showSuccess('Навсегда', 0);
  timers.tick(600_000);
  assert.equal(bar().shown, true);
  w.clearStatus();
  assert.equal(bar().shown, false);
});

test('clearing hides an error at once and the next message shows with its own look', () => {
  const w = page.window;
  w.showError('Неверная дата. Используйте формат ДД.ММ.ГГГГ');
  w.clearStatus();
  assert.equal(bar().shown, false);
  w.showWarning('Нет результата для копирования');
  assert.deepEqual(bar(), {
    shown: true,
    icon: '\u26A0\uFE0F',
    text: 'Нет результата для копирования',
    classes: 'status-message warning',
  });
  w.hideStatus();
  assert.equal(bar().shown, false);
});

test('a hidden bar stays hidden when the timer of its message fires', () => {
  const w = page.window;
  w.showInfo('скоро скроется', 1000);
  w.hideStatus();
  timers.tick(1000);
  assert.equal(bar().shown, false);
  assert.equal(pendingTimer(), null);
});

test('messages are shown as text, never as markup', () => {
  page.window.showError('<img src=x onerror="alert(1)"> и <b>жирный</b>');
  const message = page.document.getElementById('status-message');
  assert.equal(message.children.length, 0);
  assert.equal(message.textContent, '<img src=x onerror="alert(1)"> и <b>жирный</b>');
});

test('without its elements the bar reports to the console and changes nothing', () => {
  const { window, document, consoleMessages } = page;
  document.getElementById('status-icon').remove();
  window.showError('никуда');
  window.hideStatus();
  assert.deepEqual(consoleMessages, [{ level: 'error', text: 'Status bar elements not found' }]);
  assert.equal(document.getElementById('status-message').textContent, '');
  assert.equal(document.getElementById('status-bar').classList.contains('hidden'), true);

  document.getElementById('status-bar').remove();
  window.clearStatus(); // nothing to hide; must not throw
});
