'use strict';
// The whole page running against a fake window program: a bridge whose calls wait until the
// test answers them, a clock (timers and Date) that the test moves, the modal dialog that
// jsdom lacks, and key presses and pastes as a browser would apply them to a text field.

const { loadPage, mockTimeouts, usePageClock } = require('./page');

// Wednesday 23 April 2025, 14:30 local time, in whatever zone the tests run.
const DEFAULT_NOW = new Date(2025, 3, 23, 14, 30);
const DEFAULT_RATES = { USD: 80.5381, EUR: 91.2345 };

// Part of a day's list as the program gives it, in the bank's order: currencies quoted for
// one unit and for 10, 100 and 10 000, the dollar and the euro among them.
const LISTED = Object.freeze([
  { code: 'AUD', name: 'Австралийский доллар', nominal: 1, value: '52,1234' },
  { code: 'AED', name: 'Дирхам ОАЭ', nominal: 1, value: '21,9297' },
  { code: 'USD', name: 'Доллар США', nominal: 1, value: '80,5381' },
  { code: 'EUR', name: 'Евро', nominal: 1, value: '91,2345' },
  { code: 'IDR', name: 'Индонезийских рупий', nominal: 10000, value: '49,1234' },
  { code: 'KZT', name: 'Казахстанских тенге', nominal: 100, value: '15,6543' },
  { code: 'CNY', name: 'Китайский юань', nominal: 1, value: '11,0123' },
  { code: 'GBP', name: 'Фунт стерлингов Соединенного королевства', nominal: 1, value: '107,3456' },
  { code: 'SEK', name: 'Шведских крон', nominal: 10, value: '83,4567' },
  { code: 'JPY', name: 'Японских иен', nominal: 100, value: '56,7890' },
]);

// Lets answers already given reach the page (their promise callbacks run as microtasks).
const flush = () => new Promise((resolve) => setImmediate(resolve));

// The version the fake program was built as; the page must show this one.
const PROGRAM_VERSION = '9.8.7-test';

function createFakeProgram({ withStar = true } = {}) {
  const calls = [];
  const listeners = new Map();
  const opened = [];
  // Addresses the program's browser operation fails on, as when no browser is set up.
  const unopenable = new Set();
  const call = (method) => (...args) =>
    new Promise((resolve, reject) => {
      calls.push({ method, args, resolve, reject, settled: false });
    });
  const App = {
    Convert: call('Convert'),
    GetRate: call('GetRate'),
    GetCurrencies: call('GetCurrencies'),
    GetHistory: call('GetHistory'),
  };
  if (withStar) {
    App.SendStar = call('SendStar');
  }
  const bridge = {
    App,
    Program: { Version: () => Promise.resolve(PROGRAM_VERSION) },
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
    },
    openURL(url) {
      if (unopenable.has(url)) {
        return Promise.reject(new Error('shell: cannot open the address: no application for it'));
      }
      opened.push(url);
      return Promise.resolve(null);
    },
  };
  return {
    bridge,
    calls,
    opened,
    unopenable,
    callsOf: (method) => calls.filter((c) => c.method === method),
    pending: (method) => calls.filter((c) => c.method === method && !c.settled),
    answer(c, value) {
      c.settled = true;
      c.resolve(value);
    },
    fail(c, error) {
      c.settled = true;
      c.reject(error);
    },
    emit(name) {
      for (const fn of listeners.get(name) || []) fn();
    },
  };
}

function rateAnswer(rate, actualDate) {
  return { success: true, rate, actualDate, error: '' };
}

// A listed currency's rate as the program answers it: per one unit, with the quote as published.
function listedRateAnswer({ nominal, value }, actualDate) {
  return { success: true, rate: Number(value.replace(',', '.')) / nominal, actualDate, error: '', nominal, value };
}

// A successful answer of the service for 1234.56 dollars on 23.04.2025.
function convertAnswer(overrides = {}) {
  return {
    success: true,
    result: '99 426,97 руб. ($1 234,56 по курсу 80,5381)',
    error: '',
    sourceAmount: 1234.56,
    targetAmountRUB: 99426.97,
    rate: 80.5381,
    currency: 'USD',
    currencySymbol: '$',
    requestedDate: '23.04.2025',
    actualDate: '23.04.2025',
    hasReference: false,
    refRate: 0,
    refAmountRUB: 0,
    refDiffRUB: 0,
    refRequestedDate: '',
    refActualDate: '',
    refError: '',
    datedResult: '99 426,97 руб. ($1 234,56 по курсу ЦБ РФ 80,5381 на 23.04.2025)',
    rubles: '99426,97',
    rateText: '80,5381',
    ...overrides,
  };
}

function currenciesAnswer(date, currencies = LISTED) {
  return { success: true, date, currencies: currencies.map((c) => ({ ...c })), error: '' };
}

function installDialog(window) {
  const proto = window.HTMLDialogElement.prototype;
  proto.showModal = function showModal() {
    if (this.open) {
      throw new window.DOMException('The dialog is already open', 'InvalidStateError');
    }
    this.setAttribute('open', '');
    this.shownCount = (this.shownCount || 0) + 1;
  };
  proto.close = function close() {
    if (this.open) {
      this.removeAttribute('open');
      this.dispatchEvent(new window.Event('close'));
    }
  };
}

// Loads the page with the program's bridge in place (unless `program` is null) and lets its
// start-up run. Close it with app.close().
async function openApp({ now = DEFAULT_NOW, program = createFakeProgram() } = {}) {
  const timers = mockTimeouts({ now: now.getTime() });
  const page = loadPage({
    upTo: 'main',
    beforeScripts: (window, evaluate) => {
      usePageClock(evaluate);
      installDialog(window);
      if (program) {
        window.backend = program.bridge;
      }
    },
  });
  await flush(); // DOMContentLoaded, which starts the page
  const { window, document } = page;
  const byId = (id) => document.getElementById(id);

  const app = {
    ...page,
    timers,
    program,
    byId,
    close() {
      window.close();
      timers.reset();
    },
    // Moves the clock in steps of 10 ms, letting whatever each step starts run (the mocked
    // clock runs a timer that another timer sets only on a later tick).
    async wait(ms) {
      let left = ms;
      do {
        const step = Math.min(10, left);
        timers.tick(step);
        left -= step;
        await flush();
      } while (left > 0);
    },
    // Answers every rate request still open, from `rates` (code to rate, or to a listed
    // currency's quote { nominal, value }) and with the requested day as actual date unless
    // `actualDate` gives another.
    async answerRates(rates = DEFAULT_RATES, actualDate = (date) => date) {
      for (const c of program.pending('GetRate')) {
        const [currency, date] = c.args;
        const rate = rates[currency];
        program.answer(c, typeof rate === 'object' ? listedRateAnswer(rate, actualDate(date)) : rateAnswer(rate, actualDate(date)));
      }
      await flush();
    },
    // Answers every open request for a day's list with `currencies`.
    async answerCurrencies(currencies = LISTED) {
      for (const c of program.pending('GetCurrencies')) {
        program.answer(c, currenciesAnswer(c.args[0], currencies));
      }
      await flush();
    },
    // Waits out the previews' pause and answers their requests.
    async settleRates(rates, actualDate) {
      await app.wait(300);
      await app.answerRates(rates, actualDate);
    },
    status() {
      const bar = byId('status-bar');
      return {
        shown: !bar.classList.contains('hidden'),
        text: byId('status-message').textContent,
        type: byId('status-message').className.replace('status-message', '').trim(),
      };
    },
    comparison() {
      const line = byId('ref-compare');
      const wrap = byId('ref-compare-pct-wrap');
      return {
        classes: line.className,
        text: byId('ref-compare-text').textContent,
        percent: wrap.classList.contains('hidden') ? '' : byId('ref-compare-pct').textContent,
      };
    },
    preview(which) {
      const [box, value] = which === 'ref' ? ['ref-rate-preview', 'ref-rate-value'] : ['rate-preview', 'rate-value'];
      return {
        value: byId(value).textContent,
        title: byId(box).title,
        loading: byId(box).classList.contains('loading'),
      };
    },
    setCurrency(code) {
      const option = document.querySelector(`input[name="currency"][value="${code}"]`);
      option.checked = true;
      option.dispatchEvent(new window.Event('change', { bubbles: true }));
    },
    // Replaces a field's text as the user would (select all, type or paste), firing input.
    setField(id, text) {
      const field = byId(id);
      field.value = text;
      field.dispatchEvent(new window.Event('input', { bubbles: true }));
    },
  };
  return app;
}

// One key press as the browser applies it to a text field: keydown, then, unless cancelled,
// the edit at the selection the keydown left and an input event with the edit's type. Returns whether the key was let through.
function pressKey(field, key, { ctrlKey = false } = {}) {
  const window = field.ownerDocument.defaultView;
  const keydown = new window.KeyboardEvent('keydown', { key, ctrlKey, bubbles: true, cancelable: true });
  if (!field.dispatchEvent(keydown)) {
    return false;
  }
  const { value, selectionStart: start, selectionEnd: end } = field;
  let next;
  let caret;
  let inputType;
  if ([...key].length === 1 && !ctrlKey) {
    if (field.maxLength >= 0 && value.length - (end - start) >= field.maxLength) {
      return true;
    }
    next = value.slice(0, start) + key + value.slice(end);
    caret = start + 1;
    inputType = 'insertText';
  } else if (key === 'Backspace' && (start > 0 || end > start)) {
    const from = start === end ? start - 1 : start;
    next = value.slice(0, from) + value.slice(end);
    caret = from;
    inputType = 'deleteContentBackward';
  } else if (key === 'Delete' && (end < value.length || end > start)) {
    const to = start === end ? end + 1 : end;
    next = value.slice(0, start) + value.slice(to);
    caret = start;
    inputType = 'deleteContentForward';
  } else {
    return true;
  }
  field.value = next;
  field.setSelectionRange(caret, caret);
  field.dispatchEvent(new window.InputEvent('input', { bubbles: true, inputType }));
  return true;
}

function typeKeys(field, keys) {
  for (const key of keys) {
    pressKey(field, key);
  }
}

// Pasting as the browser does it: a cancellable paste event carrying the clipboard's text,
// applied to the selection only if the page lets it through.
function paste(field, text) {
  const window = field.ownerDocument.defaultView;
  const event = new window.Event('paste', { bubbles: true, cancelable: true });
  event.clipboardData = { getData: (type) => (type === 'text/plain' || type === 'text' ? text : '') };
  if (field.dispatchEvent(event)) {
    const { value, selectionStart: start, selectionEnd: end } = field;
    field.value = value.slice(0, start) + text + value.slice(end);
    field.setSelectionRange(start + text.length, start + text.length);
    field.dispatchEvent(new window.InputEvent('input', { bubbles: true }));
  }
}

module.exports = {
  PROGRAM_VERSION,
  DEFAULT_NOW,
  DEFAULT_RATES,
  flush,
  createFakeProgram,
  rateAnswer,
  convertAnswer,
  LISTED,
  listedRateAnswer,
  currenciesAnswer,
  openApp,
  pressKey,
  typeKeys,
  paste,
};
