'use strict';
// The menu beside the copy button: what each item copies, the keyboard paths of a menu button,
// and its disabled state. "Today" is 23.04.2025 throughout.

const { test, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { convertAnswer, openApp, pressKey } = require('./helpers/app');

let app;
let written;
let refuse;

beforeEach(async () => {
  app = await openApp();
  await app.settleRates();
  await app.wait(2000); // "Готов к работе" has gone
  written = [];
  refuse = false;
  Object.defineProperty(app.window.navigator, 'clipboard', {
    configurable: true,
    value: {
      writeText: async (text) => {
        if (refuse) throw new Error('NotAllowedError');
        written.push(text);
      },
    },
  });
  app.window.document.execCommand = () => false;
});

afterEach(() => app.close());

// A Sunday asked for, the Saturday's rate used: the dated line names the Saturday.
const ANSWER = convertAnswer({
  requestedDate: '20.04.2025',
  actualDate: '19.04.2025',
  datedResult: '99 426,97 руб. ($1 234,56 по курсу ЦБ РФ 80,5381 на 19.04.2025)',
});

async function convert(answer = ANSWER) {
  app.setField('date-input', answer.requestedDate || '20.04.2025');
  const field = app.byId('amount-input');
  app.setField('amount-input', '1234,56');
  pressKey(field, 'Enter');
  app.program.answer(app.program.callsOf('Convert').at(-1), answer);
  await app.wait(0);
}

// A key pressed where the focus is; whether the page let it through.
function press(key, options = {}) {
  const target = app.document.activeElement;
  return target.dispatchEvent(new app.window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...options }));
}

function menuState() {
  const { byId, document } = app;
  const focused = document.activeElement;
  return {
    open: !byId('copy-menu').classList.contains('hidden'),
    expanded: byId('copy-menu-btn').getAttribute('aria-expanded'),
    focus: focused.id || focused.textContent.trim(),
  };
}

const items = () => [...app.byId('copy-menu').querySelectorAll('[role="menuitem"]')];
const item = (name) => items().find((i) => i.textContent.trim() === name);

test('the menu button and its menu carry their roles and names', () => {
  const { byId } = app;
  const button = byId('copy-menu-btn');
  assert.equal(button.getAttribute('aria-label'), 'Другие варианты копирования');
  assert.equal(button.getAttribute('aria-haspopup'), 'menu');
  assert.equal(button.getAttribute('aria-expanded'), 'false');
  const menu = byId(button.getAttribute('aria-controls'));
  assert.equal(menu.getAttribute('role'), 'menu');
  assert.equal(menu.getAttribute('aria-labelledby'), 'copy-menu-btn');
  assert.deepEqual(items().map((i) => [i.textContent.trim(), i.tabIndex]), [
    ['Строка с датой курса', -1],
    ['Сумма в рублях', -1],
    ['Курс', -1],
  ]);
  // Beside the copy button, right after it in the keyboard's order.
  assert.equal(byId('copy-btn').nextElementSibling, button);
});

test('each item copies its own text, with the copy button\'s message; the button keeps the plain line', async () => {
  await convert();
  const cases = [
    ['Строка с датой курса', '99 426,97 руб. ($1 234,56 по курсу ЦБ РФ 80,5381 на 19.04.2025)'],
    ['Сумма в рублях', '99426,97'],
    ['Курс', '80,5381'],
  ];
  for (const [name, text] of cases) {
    app.byId('copy-menu-btn').click();
    assert.equal(menuState().open, true, name);
    item(name).click();
    await app.wait(0);
    assert.equal(written.at(-1), text, name);
    assert.deepEqual(app.status(), { shown: true, text: 'Результат скопирован в буфер обмена', type: 'success' }, name);
    assert.deepEqual(menuState(), { open: false, expanded: 'false', focus: 'copy-menu-btn' }, name);
  }
  app.byId('copy-btn').click();
  await app.wait(0);
  assert.equal(written.at(-1), '99 426,97 руб. ($1 234,56 по курсу 80,5381)');

  // A later answer replaces every text; a listed currency's rate names its nominal.
  await convert({
    ...ANSWER,
    requestedDate: '23.04.2025',
    actualDate: '23.04.2025',
    datedResult: '399,26 руб. (625,00 JPY по курсу ЦБ РФ 63,8808 за 100 JPY на 23.04.2025)',
    rubles: '399,26',
    rateText: '63,8808 за 100 JPY',
  });
  for (const [name, text] of [['Сумма в рублях', '399,26'], ['Курс', '63,8808 за 100 JPY']]) {
    app.byId('copy-menu-btn').click();
    item(name).click();
    await app.wait(0);
    assert.equal(written.at(-1), text, name);
  }
});

test('the keyboard opens, moves, chooses and leaves the menu', async () => {
  await convert();
  const button = app.byId('copy-menu-btn');
  const closedOnButton = { open: false, expanded: 'false', focus: 'copy-menu-btn' };

  // [how it opens, the keys then pressed, where the focus is while open]
  const paths = [
    ['Enter', [], 'Строка с датой курса'],
    [' ', [], 'Строка с датой курса'],
    ['ArrowDown', ['ArrowDown'], 'Сумма в рублях'],
    ['ArrowUp', [], 'Курс'],
    ['Enter', ['ArrowUp'], 'Курс'],
    ['Enter', ['ArrowDown', 'ArrowDown', 'ArrowDown'], 'Строка с датой курса'],
    ['Enter', ['End', 'Home', 'ArrowDown'], 'Сумма в рублях'],
  ];
  for (const [opener, moves, focus] of paths) {
    const name = [opener, ...moves].join(' ');
    button.focus();
    assert.equal(press(opener), false, `${name}: the key is the menu's, not a click`);
    for (const key of moves) {
      press(key);
    }
    assert.deepEqual(menuState(), { open: true, expanded: 'true', focus }, name);
    press('Escape');
    assert.deepEqual(menuState(), closedOnButton, `${name}: Escape`);
  }
  assert.deepEqual(written, [], 'moving and closing copy nothing');

  // Enter and Space choose.
  for (const [keys, text] of [[['ArrowDown', 'Enter'], '99426,97'], [['ArrowUp', ' '], '80,5381']]) {
    button.focus();
    press('Enter');
    for (const key of keys) {
      press(key);
    }
    await app.wait(0);
    assert.equal(written.at(-1), text, keys.join(' '));
    assert.deepEqual(menuState(), closedOnButton, keys.join(' '));
  }

  // Tab and Shift+Tab are left to the browser; the focus leaving closes the menu.
  for (const [shiftKey, next] of [[false, 'amount-input'], [true, 'copy-menu-btn']]) {
    button.focus();
    press('Enter');
    assert.equal(press('Tab', { shiftKey }), true, 'Tab is left to the browser');
    app.byId(next).focus(); // where the browser takes it
    assert.deepEqual(menuState(), { open: false, expanded: 'false', focus: next }, `Tab to ${next}`);
  }

  // A press elsewhere closes it; a press on the menu button closes it too, although the focus
  // leaves the menu for the button first.
  button.click();
  app.byId('amount-input').dispatchEvent(new app.window.MouseEvent('mousedown', { bubbles: true }));
  assert.equal(menuState().open, false);
  button.click();
  button.dispatchEvent(new app.window.MouseEvent('mousedown', { bubbles: true }));
  button.focus();
  button.click();
  assert.deepEqual(menuState(), closedOnButton, 'pressed again');
});

test('disabled whenever the copy button is; says why nothing was copied', async () => {
  const { byId } = app;
  const button = byId('copy-menu-btn');
  await convert();
  button.click();
  byId('copy-btn').disabled = true;
  await app.wait(0);
  assert.equal(button.disabled, true);
  assert.equal(menuState().open, false, 'an open menu closes');
  button.focus();
  press('Enter');
  button.click();
  assert.equal(menuState().open, false, 'and cannot open');
  byId('copy-btn').disabled = false;
  await app.wait(0);
  assert.equal(button.disabled, false);

  refuse = true;
  button.click();
  item('Курс').click();
  await app.wait(0);
  assert.deepEqual(app.status(), { shown: true, text: 'Не удалось скопировать в буфер обмена', type: 'error' });

  // An answer without the texts (a program of an older build): nothing is made up.
  refuse = false;
  const { datedResult, rubles, rateText, ...older } = ANSWER;
  await convert({ ...older, sourceAmount: 100 });
  button.click();
  item('Сумма в рублях').click();
  await app.wait(0);
  assert.deepEqual(written, []);
  assert.deepEqual(app.status(), { shown: true, text: 'Нет результата для копирования', type: 'warning' });
});
