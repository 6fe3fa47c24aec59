'use strict';
// The two date fields with their rate previews and the comparison line: the keystroke and
// paste rules with the caret, the change check and its messages, and the previews' handling
// of answers that arrive late or out of order. "Today" is 23.04.2025 throughout.

const { test, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { openApp, pressKey, typeKeys, paste, rateAnswer } = require('./helpers/app');

let app;

beforeEach(async () => {
  app = await openApp();
  await app.settleRates();
  await app.wait(2000); // "Готов к работе" has gone
});

afterEach(() => app.close());

const rateRequests = () => app.program.callsOf('GetRate').map((c) => c.args);
const caret = (field) => [field.selectionStart, field.selectionEnd];
const referenceDays = () =>
  [...app.byId('calendar').querySelectorAll('.calendar-day.reference')].map((c) => c.getAttribute('data-date'));

test('typing a date digit by digit puts the points in with the caret behind each new digit', async () => {
  const field = app.byId('date-input');
  field.focus();
  assert.deepEqual(caret(field), [0, 10], 'focus selects the whole date');

  const seen = [];
  for (const digit of '22042025') {
    assert.equal(pressKey(field, digit), true, `digit ${digit} goes in`);
    seen.push([field.value, field.selectionStart, field.selectionEnd]);
  }
  assert.deepEqual(seen, [
    ['2', 1, 1],
    ['22', 2, 2],
    ['22.0', 4, 4],
    ['22.04', 5, 5],
    ['22.04.2', 7, 7],
    ['22.04.20', 8, 8],
    ['22.04.202', 9, 9],
    ['22.04.2025', 10, 10],
  ]);
  assert.equal(pressKey(field, '1'), false, 'a ninth digit is refused');

  // The incomplete date emptied the box at once; the complete one is fetched once.
  assert.equal(app.preview('main').value, '…');
  await app.wait(300);
  assert.deepEqual(rateRequests().slice(2), [['USD', '22.04.2025']]);
  assert.equal(app.status().shown, false);
});

test('the keystroke filter refuses impossible digits and lets editing keys through', () => {
  const field = app.byId('date-input');
  // [text, selection start, selection end, key, let through]
  const cases = [
    ['', 0, 0, '4', false],
    ['', 0, 0, '3', true],
    ['31.1', 4, 4, '3', false],
    ['31.12', 5, 5, '3', false],
    ['31.12', 5, 5, '2', true],
    ['', 0, 0, 'a', false],
    ['12', 2, 2, '.', false],
    ['12', 2, 2, ' ', false],
    // The typed digit replaces the selection, so a full date can be typed over.
    ['23.04.2025', 0, 10, '0', true],
    ['23.04.2025', 0, 10, '4', false],
    ['23.04.2025', 10, 10, '1', false],
    // Judged at the caret, not at the end of the text.
    ['23.04.2025', 0, 0, '1', false],
    ['.04.2025', 0, 0, '2', true],
    // Editing, moving and shortcut keys, and keys with longer names, pass untouched.
    ['23.04.2025', 10, 10, 'Backspace', true],
    ['23.04.2025', 10, 10, 'Delete', true],
    ['23.04.2025', 10, 10, 'ArrowLeft', true],
    ['23.04.2025', 10, 10, 'Home', true],
    ['23.04.2025', 10, 10, 'Tab', true],
    ['23.04.2025', 10, 10, 'Enter', true],
    ['23.04.2025', 10, 10, 'Escape', true],
    ['23.04.2025', 10, 10, 'F5', true],
    ['23.04.2025', 10, 10, 'Shift', true],
  ];
  for (const [text, start, end, key, expected] of cases) {
    field.value = text;
    field.setSelectionRange(start, end);
    const window = field.ownerDocument.defaultView;
    const event = new window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    assert.equal(field.dispatchEvent(event), expected, `${key} into ${JSON.stringify(text)} at ${start}-${end}`);
  }
  for (const key of ['v', 'a', 'c']) {
    field.value = '23.04.2025';
    const window = field.ownerDocument.defaultView;
    const event = new window.KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true });
    assert.equal(field.dispatchEvent(event), true, `Ctrl+${key}`);
  }
});

test('Backspace keeps deleting towards the start, also across a point that comes back', () => {
  const field = app.byId('date-input');
  field.value = '23.04.2025';
  field.setSelectionRange(6, 6); // behind the second point
  const steps = [];
  for (let i = 0; i < 5; i += 1) {
    pressKey(field, 'Backspace');
    steps.push([field.value, field.selectionStart]);
  }
  assert.deepEqual(steps, [
    ['23.04.2025', 5],
    ['23.02.025', 4],
    ['23.20.25', 2],
    ['22.02.5', 1],
    ['20.25', 0],
  ]);

  field.value = '23.04.2';
  field.setSelectionRange(7, 7);
  pressKey(field, 'Backspace');
  assert.deepEqual([field.value, field.selectionStart], ['23.04', 5]);
  pressKey(field, 'Backspace');
  assert.deepEqual([field.value, field.selectionStart], ['23.0', 4]);
});

test('Backspace and Delete beside each point: the key always removes a digit or moves on', () => {
  const field = app.byId('date-input');
  // [caret in 17.03.2021, key, text after, caret after]
  const cases = [
    [2, 'Backspace', '10.32.021', 1],
    [3, 'Backspace', '17.03.2021', 2],
    [5, 'Backspace', '17.02.021', 4],
    [6, 'Backspace', '17.03.2021', 5],
    // Delete in front of a point removes the digit behind it; the caret stays where that
    // digit was, so the next Delete removes the next digit.
    [2, 'Delete', '17.32.021', 3],
    [3, 'Delete', '17.32.021', 3],
    [5, 'Delete', '17.03.021', 6],
    [6, 'Delete', '17.03.021', 6],
  ];
  for (const [at, key, text, after] of cases) {
    field.value = '17.03.2021';
    field.setSelectionRange(at, at);
    pressKey(field, key);
    assert.deepEqual([field.value, ...caret(field)], [text, after, after], `${key} at ${at}`);
  }

  field.value = '17.03.2021';
  field.setSelectionRange(2, 2);
  const steps = [];
  for (let i = 0; i < 4; i += 1) {
    pressKey(field, 'Delete');
    steps.push([field.value, field.selectionStart]);
  }
  assert.deepEqual(steps, [
    ['17.32.021', 3],
    ['17.20.21', 3],
    ['17.02.1', 3],
    ['17.21', 3],
  ]);

  // A selection goes as a whole; Delete at the end does nothing.
  field.value = '17.03.2021';
  field.setSelectionRange(2, 4);
  pressKey(field, 'Delete');
  assert.deepEqual([field.value, ...caret(field)], ['17.32.021', 3, 3]);
  field.value = '17.03';
  field.setSelectionRange(5, 5);
  pressKey(field, 'Delete');
  assert.deepEqual([field.value, ...caret(field)], ['17.03', 5, 5]);
});

test('a paste replaces the whole field with the first eight digits, caret at the end', () => {
  const field = app.byId('date-input');
  // [text before, selection, pasted, text after, message]
  const cases = [
    ['', [0, 0], '23/04/2025', '22.04.2025'.replace('22', '23'), ''],
    ['', [0, 0], '2025-04-23', '20.25.0423', 'Неверная дата. Используйте формат ДД.ММ.ГГГГ'],
    ['21.04.2025', [0, 2], '22', '22', ''],
    ['21.04.2025', [3, 5], ' 1 0 . 0 4 . 2 0 2 5 9 9', '10.04.2025', ''],
    ['21.04.2025', [10, 10], 'дата: 19.04.2025 г.', '19.04.2025', ''],
  ];
  for (const [before, [start, end], pasted, after, message] of cases) {
    field.value = before;
    field.setSelectionRange(start, end);
    app.window.clearStatus();
    paste(field, pasted);
    const label = JSON.stringify(pasted);
    assert.equal(field.value, after, label);
    assert.deepEqual(caret(field), [after.length, after.length], `caret after ${label}`);
    assert.equal(app.status().shown ? app.status().text : '', message, label);
  }

  // Nothing to paste: the field keeps its text and selection.
  field.value = '21.04.2025';
  field.setSelectionRange(3, 5);
  app.window.clearStatus();
  paste(field, 'сегодня');
  assert.equal(field.value, '21.04.2025');
  assert.deepEqual(caret(field), [3, 5]);
  assert.equal(app.status().shown, false);
});

test('three changes of a date within 300 ms send one request, for the last date; wrong dates send none', async () => {
  const before = rateRequests().length;
  app.setField('date-input', '20.04.2025');
  await app.wait(100);
  app.setField('date-input', '21.04.2025');
  await app.wait(100);
  app.setField('date-input', '22.04.2025');
  await app.wait(299);
  assert.equal(rateRequests().length, before);
  await app.wait(1);
  assert.deepEqual(rateRequests().slice(before), [['USD', '22.04.2025']]);

  for (const text of ['22.04', '', '31.02.2025', '24.04.2025']) {
    app.setField('date-input', text);
    await app.wait(400);
  }
  assert.equal(rateRequests().length, before + 1);
});

test('an answer for an earlier date that arrives late is dropped and does not end the dimming', async () => {
  const { program } = app;
  app.setField('date-input', '21.04.2025');
  await app.wait(300);
  const [early] = program.pending('GetRate');
  app.setField('date-input', '22.04.2025');
  assert.equal(app.preview('main').loading, true);
  await app.wait(300);
  const [, late] = program.pending('GetRate');
  assert.deepEqual(late.args, ['USD', '22.04.2025']);

  program.answer(early, rateAnswer(70, '21.04.2025'));
  await app.wait(0);
  assert.deepEqual(app.preview('main'), { value: '80,5381 ₽', title: 'Курс ЦБ на 23.04.2025', loading: true });
  assert.equal(app.byId('ref-compare').classList.contains('loading'), true);

  program.answer(late, rateAnswer(79.9012, '22.04.2025'));
  await app.wait(0);
  assert.deepEqual(app.preview('main'), { value: '79,9012 ₽', title: 'Курс ЦБ на 22.04.2025', loading: false });
  assert.deepEqual(app.comparison(), {
    classes: 'compare compare-down',
    text: 'Ниже референса на 0,6369 ₽',
    percent: '0,79%',
  });

  // A failure that arrives after the field was emptied is dropped too.
  app.setField('date-input', '21.04.2025');
  await app.wait(300);
  const [failing] = program.pending('GetRate');
  app.setField('date-input', '');
  assert.deepEqual(app.preview('main'), { value: '…', title: '', loading: false });
  program.fail(failing, new Error('gone'));
  await app.wait(0);
  assert.deepEqual(app.preview('main'), { value: '…', title: '', loading: false });
  assert.equal(app.evaluate('rateState.main'), null);
  assert.equal(app.consoleMessages.length, 0);
});

test('a currency switch requests both rates again, and the old comparison stays dimmed until both are in', async () => {
  const { byId, program } = app;
  app.setField('ref-date-input', '18.04.2025');
  await app.settleRates({ USD: 80.5381, EUR: 91 });
  assert.deepEqual(app.comparison(), { classes: 'compare compare-equal', text: 'Совпадает с референсом', percent: '' });
  const before = rateRequests().length;

  app.setCurrency('EUR');
  assert.equal(byId('amount-suffix').textContent, '€');
  assert.equal(app.preview('main').loading, true);
  assert.equal(app.preview('ref').loading, true);
  await app.wait(300);
  assert.deepEqual(rateRequests().slice(before), [
    ['EUR', '23.04.2025'],
    ['EUR', '18.04.2025'],
  ]);

  // The new euro rate of one date is never compared with the old dollar rate of the other.
  const [main, ref] = program.pending('GetRate');
  program.answer(main, rateAnswer(92.1234, '23.04.2025'));
  await app.wait(0);
  assert.equal(app.preview('main').value, '92,1234 ₽');
  assert.deepEqual(app.comparison(), {
    classes: 'compare compare-equal loading',
    text: 'Совпадает с референсом',
    percent: '',
  });
  assert.equal(byId('ref-compare').getAttribute('aria-busy'), 'true');

  program.answer(ref, rateAnswer(91, '18.04.2025'));
  await app.wait(0);
  assert.deepEqual(app.comparison(), {
    classes: 'compare compare-up',
    text: 'Выше референса на 1,1234 ₽',
    percent: '1,23%',
  });

  app.setCurrency('USD');
  assert.equal(byId('amount-suffix').textContent, '$');
  await app.wait(300);
  assert.deepEqual(rateRequests().slice(-2), [
    ['USD', '23.04.2025'],
    ['USD', '18.04.2025'],
  ]);
});

test('date messages: wrong, future and incomplete dates, and an error that only its own field clears', async () => {
  const { byId } = app;
  app.setField('ref-date-input', '31.02.2025');
  assert.deepEqual(app.status(), { shown: true, text: 'Неверная дата. Используйте формат ДД.ММ.ГГГГ', type: 'error' });
  assert.deepEqual(app.preview('ref'), { value: '…', title: '', loading: false });
  assert.deepEqual(referenceDays(), []);
  assert.deepEqual(app.comparison(), { classes: 'compare compare-none', text: 'Сравнение недоступно', percent: '' });

  // Correcting the other field leaves the error about this one.
  app.setField('date-input', '20.04.2025');
  assert.equal(app.status().text, 'Неверная дата. Используйте формат ДД.ММ.ГГГГ');
  app.setField('ref-date-input', '18.04.2025');
  assert.equal(app.status().shown, false);
  assert.deepEqual(referenceDays(), ['18.04.2025']);

  app.setField('date-input', '24.04.2025');
  assert.deepEqual(app.status(), { shown: true, text: 'Дата не может быть в будущем', type: 'error' });
  assert.deepEqual(app.preview('main'), { value: '…', title: '', loading: false });
  // The calendar keeps its selection.
  assert.equal(byId('calendar').querySelector('.selected').getAttribute('data-date'), '20.04.2025');

  // An incomplete date says nothing new; the earlier message stays.
  app.setField('date-input', '24.04');
  assert.equal(app.status().text, 'Дата не может быть в будущем');
  app.setField('date-input', '');
  assert.equal(app.status().text, 'Дата не может быть в будущем');
  app.setField('date-input', '22.04.2025');
  assert.equal(app.status().shown, false);
});

test('emptying the reference date drops its rate, its mark and the comparison, silently', async () => {
  app.setField('ref-date-input', '');
  assert.deepEqual(app.preview('ref'), { value: '…', title: '', loading: false });
  assert.deepEqual(referenceDays(), []);
  assert.deepEqual(app.comparison(), { classes: 'compare compare-none', text: 'Сравнение недоступно', percent: '' });
  assert.equal(app.status().shown, false);
  await app.wait(400);
  assert.equal(rateRequests().length, 2);
});

test('the rate box names both days when the bank had no rate for the one asked for', async () => {
  app.setField('date-input', '20.04.2025');
  app.setField('ref-date-input', '19.04.2025');
  await app.settleRates(undefined, () => '18.04.2025');
  assert.deepEqual(app.preview('main'), {
    value: '80,5381 ₽',
    title: 'Курс ЦБ за 18.04.2025: на 20.04.2025 курс не устанавливался',
    loading: false,
  });
  assert.deepEqual(app.preview('ref'), {
    value: '80,5381 ₽',
    title: 'Курс ЦБ за 18.04.2025: на референсную дату 19.04.2025 курс не устанавливался',
    loading: false,
  });
});

test('a failed answer or call shows н/д with the reason as tooltip', async () => {
  const { program } = app;
  app.setField('date-input', '20.04.2025');
  app.setField('ref-date-input', '19.04.2025');
  await app.wait(300);
  const [main, ref] = program.pending('GetRate');
  program.answer(main, { success: false, rate: 0, actualDate: '', error: 'ЦБ РФ не публиковал курсы на выбранную дату' });
  program.fail(ref, new Error('Malformed call'));
  await app.wait(0);
  assert.deepEqual(app.preview('main'), {
    value: 'н/д',
    title: 'ЦБ РФ не публиковал курсы на выбранную дату',
    loading: false,
  });
  assert.deepEqual(app.preview('ref'), { value: 'н/д', title: 'Не удалось получить курс', loading: false });
  assert.deepEqual(app.comparison(), { classes: 'compare compare-none', text: 'Сравнение недоступно', percent: '' });
  const warnings = app.consoleMessages.filter((m) => m.level === 'warn').map((m) => m.text);
  assert.equal(warnings.length, 2);
  assert.ok(warnings.every((w) => w.startsWith('Rate preview error:')));
});

test('"Сегодня" beside either field puts today in it, with the effects of typing it', async () => {
  const { byId } = app;
  app.setField('date-input', '20.04.2025');
  app.setField('ref-date-input', '');
  await app.wait(400);
  const before = rateRequests().length;

  byId('today-btn').click();
  byId('ref-today-btn').click();
  assert.equal(byId('date-input').value, '23.04.2025');
  assert.equal(byId('ref-date-input').value, '23.04.2025');
  assert.deepEqual(referenceDays(), ['23.04.2025']);
  await app.wait(300);
  assert.deepEqual(rateRequests().slice(before), [
    ['USD', '23.04.2025'],
    ['USD', '23.04.2025'],
  ]);
});
