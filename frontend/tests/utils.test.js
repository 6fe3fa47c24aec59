'use strict';
// The input and formatting helpers, run in the page's own window.

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, mockTimeouts } = require('./helpers/page');

const NBSP = '\u00a0';
const page = loadPage({ upTo: 'utils' });
const w = page.window;

// Plain copy of a record made in the page's window, so that deepEqual compares fields only.
const plain = (value) => (value === null ? null : { ...value });

test('parseAmount reads the common ways of writing an amount', () => {
  const cases = [
    ['1000', 1000],
    ['1 000', 1000],
    [`1${NBSP}000`, 1000],
    ['1\u202f234,5', 1234.5],
    ['  42\t', 42],
    ['1,000.50', 1000.5],
    ['1.000,50', 1000.5],
    ['1000.50', 1000.5],
    ['1000,50', 1000.5],
    ['1,000', 1000],
    ['1.000', 1000],
    ['999,999', 999999],
    ['0,500', 0.5],
    ['0.500', 0.5],
    ['1,5', 1.5],
    ['1,00', 1],
    ['1234,567', 1234.567],
    ['012,345', 12.345],
    ['1,234,567', 1234567],
    ['1.234.567', 1234567],
    ['1,000,000.25', 1000000.25],
    ['1.000.000,25', 1000000.25],
    ['1 000 000,25', 1000000.25],
    ['0.01', 0.01],
  ];
  for (const [text, expected] of cases) {
    assert.equal(w.parseAmount(text), expected, JSON.stringify(text));
  }
});

test('parseAmount refuses what is no positive amount', () => {
  const refused = [
    '', '   ', NBSP, '0', '0,00', '-5', '-1,000', '+5', '1e3', 'abc', '12abc', ',5', '5,', '5.', '.5',
    '12,34,56', '1..2', '12,34.5', '1..000,5', '1,2,3', '1,,000', '1.000.00', '1,000.5.5',
    'Infinity', 'NaN', '0x10', '9'.repeat(400), undefined, null,
  ];
  for (const text of refused) {
    assert.equal(w.parseAmount(text), null, JSON.stringify(text));
  }
});

test('parseAmount takes up to 15 significant digits, as the command line does, and refuses more', () => {
  // [text, amount read (null: refused)]. The first block is the command line's own table of
  // amounts; the others write such amounts the ways the page accepts.
  const cases = [
    ['999999999999999', 999999999999999],
    ['1234567890123.45', 1234567890123.45],
    ['0.000000000000001', 0.000000000000001],
    ['000000000000000001.50000000000000000', 1.5],
    ['1000000000000000000', 1e18],
    ['1234567890123.456', null],
    ['9999999999999999', null],
    ['0.1000000000000001', null],
    ['12345678901234567', null],

    // A float would turn these into 12345678901.235 and 0.005: a kopeck more, or a kopeck
    // where the amount is below the smallest one.
    ['12345678901.234999999', null],
    ['12 345 678 901,234999999', null],
    ['0.0049999999999999999', null],
    ['0,0049999999999999999', null],

    // Separators and the decimal comma are no digits; zeros at either end do not count.
    ['1 234 567 890 123,45', 1234567890123.45],
    [`1${NBSP}234${NBSP}567${NBSP}890${NBSP}123,45`, 1234567890123.45],
    ['1.234.567.890.123,45', 1234567890123.45],
    ['1,234,567,890,123.45', 1234567890123.45],
    ['1,234,567,890,123.456', null],
    ['1.234.567.890.123,456', null],
    ['1 234 567 890 123,456', null],
    ['0,000000000000001', 0.000000000000001],
    ['0,1000000000000001', null],
    ['1,50000000000000000', 1.5],
    ['1.000.000.000.000.000.000', 1e18],
    ['100000000000000,1', null],
    ['10000000000000,1', 10000000000000.1],
  ];
  for (const [text, expected] of cases) {
    assert.equal(w.parseAmount(text), expected, JSON.stringify(text));
    assert.equal(w.hasTooManyAmountDigits(text), expected === null, JSON.stringify(text));
  }
  // Refused for other reasons, whatever their digits.
  for (const text of ['abc12345678901234567', '12345678901234567,', '-1', '0,00000000000000000', '12,34,56']) {
    assert.equal(w.hasTooManyAmountDigits(text), false, JSON.stringify(text));
  }
});

test('isValidGrouping accepts groups of three only', () => {
  const cases = [
    ['1234', ',', true],
    ['-1234', ',', true],
    ['1,234,567', ',', true],
    ['-1,234', ',', true],
    ['123.456', '.', true],
    ['12,34,56', ',', false],
    ['1,2345', ',', false],
    ['1234,567', ',', false],
    [',123', ',', false],
    ['1,234,', ',', false],
    ['1a34', ',', false],
    ['', ',', false],
  ];
  for (const [text, separator, expected] of cases) {
    assert.equal(w.isValidGrouping(text, separator), expected, `${text} with ${separator}`);
  }
});

test('isValidDateChar judges each digit by its place in DDMMYYYY', () => {
  // [field text, typed character, selection start, selection end, allowed]
  const cases = [
    ['', '4', 0, 0, false],
    ['', '3', 0, 0, true],
    ['', '0', 0, 0, true],
    ['3', '2', 1, 1, false],
    ['3', '1', 1, 1, true],
    ['2', '9', 1, 1, true],
    ['31', '2', 2, 2, false],
    ['31', '1', 2, 2, true],
    ['31.1', '3', 4, 4, false],
    ['31.1', '2', 4, 4, true],
    ['31.0', '9', 4, 4, true],
    ['31.12', '3', 5, 5, false],
    ['31.12', '0', 5, 5, false],
    ['31.12', '1', 5, 5, true],
    ['31.12', '2', 5, 5, true],
    ['31.12.1', '9', 7, 7, true],
    ['31.12.1', '8', 7, 7, false],
    ['31.12.1', '0', 7, 7, false],
    ['31.12.2', '0', 7, 7, true],
    ['31.12.2', '9', 7, 7, false],
    ['31.12.20', '7', 8, 8, true],
    ['31.12.202', '5', 9, 9, true],
    // Eight digits: nothing more fits unless a selection is typed over.
    ['31.12.2024', '1', 10, 10, false],
    ['31.12.2024', '1', 0, 0, false],
    ['31.12.2024', '0', 0, 10, true],
    ['31.12.2024', '5', 0, 10, false],
    ['31.12.2024', '3', 9, 10, true],
    ['31.12.2024', '3', 6, 7, false],
    // Only the digit in front counts: a 3 before an existing 5 is fine.
    ['5', '3', 0, 0, true],
    // Position counts digits, not characters: the caret after "1." is still position 1.
    ['1.', '2', 2, 2, true],
    ['3.', '5', 2, 2, false],
    // Not a single ASCII digit.
    ['', '.', 0, 0, false],
    ['12', '.', 2, 2, false],
    ['', 'a', 0, 0, false],
    ['', ' ', 0, 0, false],
    ['', '12', 0, 0, false],
    ['', '\u0663', 0, 0, false],
    ['', '', 0, 0, false],
  ];
  for (const [text, char, start, end, expected] of cases) {
    assert.equal(w.isValidDateChar(text, char, start, end), expected, `${JSON.stringify(text)} + ${JSON.stringify(char)} at ${start}-${end}`);
  }
  // The selection end defaults to its start.
  assert.equal(w.isValidDateChar('31.12.2024', '1', 0), false);
});

test('autoFormatDate keeps the first eight digits and puts the points in', () => {
  const cases = [
    ['', ''],
    ['abc', ''],
    ['2', '2'],
    ['23', '23'],
    ['230', '23.0'],
    ['2304', '23.04'],
    ['23042', '23.04.2'],
    ['23042025', '23.04.2025'],
    ['230420251999', '23.04.2025'],
    ['23.04.2025', '23.04.2025'],
    ['23/04/2025', '23.04.2025'],
    ['2025-04-23', '20.25.0423'],
    [' 2 3 ', '23'],
  ];
  for (const [text, expected] of cases) {
    assert.equal(w.autoFormatDate(text), expected, JSON.stringify(text));
  }
});

test('isValidDateFormat wants DD.MM.YYYY of a day that exists', () => {
  const cases = [
    ['29.02.2024', true],
    ['31.12.1999', true],
    ['01.01.2024', true],
    ['1.1.2024', false],
    ['01-01-2024', false],
    ['31.02.2024', false],
    ['29.02.2023', false],
    ['31.04.2024', false],
    ['00.05.2024', false],
    ['12.13.2024', false],
    ['01.00.2024', false],
    ['01.01.0050', false],
    ['01.01.2024 ', false],
    [' 1.01.2024', false],
    ['1.01.20245', false],
    ['', false],
    [undefined, false],
  ];
  for (const [text, expected] of cases) {
    assert.equal(w.isValidDateFormat(text), expected, JSON.stringify(text));
  }
});

test('parseDate gives local midnight of the day, or null', () => {
  const date = w.parseDate('23.04.2025');
  assert.deepEqual(
    [date.getFullYear(), date.getMonth(), date.getDate(), date.getHours(), date.getMinutes()],
    [2025, 3, 23, 0, 0],
  );
  for (const text of ['31.04.2024', '29.02.2023', '00.05.2024', '12.13.2024', '01.01.0099', '23.04.25', '2025.04.23', '1.1.2024', 'aa.bb.cccc', null]) {
    assert.equal(w.parseDate(text), null, JSON.stringify(text));
  }
});

test('formatDate writes the local day with padded day and month', () => {
  assert.equal(w.formatDate(new Date(2025, 0, 5)), '05.01.2025');
  assert.equal(w.formatDate(new w.Date(2024, 11, 31, 23, 59)), '31.12.2024');
  assert.equal(w.formatDate(w.parseDate('29.02.2024')), '29.02.2024');
  const early = new Date(2000, 0, 1);
  early.setFullYear(999);
  assert.equal(w.formatDate(early), '01.01.999');
  for (const value of [new Date(NaN), '23.04.2025', 0, null, undefined]) {
    assert.equal(w.formatDate(value), '', String(value));
  }
});

test('day arithmetic: weekends, future days, month bounds, months on', () => {
  assert.equal(w.isWeekend(new Date(2025, 3, 26)), true); // Saturday
  assert.equal(w.isWeekend(new Date(2025, 3, 27)), true); // Sunday
  assert.equal(w.isWeekend(new Date(2025, 3, 28)), false); // Monday
  assert.equal(w.isWeekend(new Date(NaN)), false);
  assert.equal(w.isWeekend('26.04.2025'), false);

  const now = new Date();
  const day = (offset, hour = 0) => new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset, hour);
  assert.equal(w.isFutureDate(day(1)), true);
  assert.equal(w.isFutureDate(day(0, 23)), false);
  assert.equal(w.isFutureDate(day(-1)), false);
  assert.equal(w.isFutureDate(new Date(NaN)), false);
  assert.equal(w.isFutureDate(null), false);

  const ymd = (d) => [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours()];
  assert.deepEqual(ymd(w.getFirstDayOfMonth(new Date(2024, 1, 17, 15))), [2024, 2, 1, 0]);
  assert.deepEqual(ymd(w.getLastDayOfMonth(new Date(2024, 1, 17))), [2024, 2, 29, 0]);
  assert.deepEqual(ymd(w.getLastDayOfMonth(new Date(2023, 1, 1))), [2023, 2, 28, 0]);
  assert.deepEqual(ymd(w.getLastDayOfMonth(new Date(2024, 11, 5))), [2024, 12, 31, 0]);
  assert.deepEqual(ymd(w.addMonths(new Date(2025, 0, 1), -1)), [2024, 12, 1, 0]);
  assert.deepEqual(ymd(w.addMonths(new Date(2025, 0, 1), 13)), [2026, 2, 1, 0]);
  assert.deepEqual(ymd(w.addMonths(new Date(2025, 4, 1), 0)), [2025, 5, 1, 0]);
});

test('formatNumber uses the Russian format with a fixed count of places', () => {
  const cases = [
    [[1234.5, 2], `1${NBSP}234,50`],
    [[80.5381, 4], '80,5381'],
    [[1000000, 0], `1${NBSP}000${NBSP}000`],
    [[5], '5,00'],
    [[0.125, 2], '0,13'],
    [[NaN, 2], '0'],
    [[undefined, 2], '0'],
    [['12', 2], '0'],
    [[Infinity, 2], '0'],
  ];
  for (const [args, expected] of cases) {
    assert.equal(w.formatNumber(...args), expected, JSON.stringify(args));
  }
});

test('compareRates compares in exact units of 0.0001 ruble', () => {
  const up = w.compareRates(80.5381, 79.9012);
  assert.equal(up.direction, 'up');
  assert.equal(up.diff, 0.6369); // exact, no floating-point residue
  assert.ok(Math.abs(up.percent - 0.79711) < 1e-5, String(up.percent));

  const down = w.compareRates(79.9012, 80.5381);
  assert.equal(down.direction, 'down');
  assert.equal(down.diff, 0.6369);
  assert.ok(Math.abs(down.percent - 0.79081) < 1e-5, String(down.percent));

  assert.deepEqual(plain(w.compareRates(92.5134, 92.5134)), { direction: 'equal', diff: 0, percent: 0 });
  assert.equal(w.compareRates(92.5134, 92.5133).diff, 0.0001);
  assert.equal(w.compareRates(100.1, 100.2).diff, 0.1);

  for (const [rate, ref] of [[0, 80], [80, 0], [-1, 80], [80, -1], [undefined, 80], [80, null], [NaN, 80], [80, Infinity], ['80', 80]]) {
    assert.equal(w.compareRates(rate, ref), null, `${rate} against ${ref}`);
  }
});

test('formatPercent never shows a real difference as zero', () => {
  const cases = [
    [0.004, 'менее 0,01%'],
    [0.0001, 'менее 0,01%'],
    [0.005, '0,01%'],
    [1.234, '1,23%'],
    [0, '0,00%'],
    [0.79711, '0,80%'],
    [1234.5, `1${NBSP}234,50%`],
  ];
  for (const [percent, expected] of cases) {
    assert.equal(w.formatPercent(percent), expected, String(percent));
  }
});

test('describeRateComparison words the rate against the reference', () => {
  const cases = [
    [null, { className: 'compare-none', text: 'Сравнение недоступно', percent: '' }],
    [[80.5, 80.5], { className: 'compare-equal', text: 'Совпадает с референсом', percent: '' }],
    [[80.5381, 79.9012], { className: 'compare-up', text: 'Выше референса на 0,6369 ₽', percent: '0,80%' }],
    [[79.9012, 80.5381], { className: 'compare-down', text: 'Ниже референса на 0,6369 ₽', percent: '0,79%' }],
    [[80.0001, 80], { className: 'compare-up', text: 'Выше референса на 0,0001 ₽', percent: 'менее 0,01%' }],
    [[1234.5678, 234.5678], { className: 'compare-up', text: `Выше референса на 1${NBSP}000,0000 ₽`, percent: '426,32%' }],
  ];
  for (const [rates, expected] of cases) {
    const comparison = rates === null ? null : w.compareRates(...rates);
    assert.deepEqual(plain(w.describeRateComparison(comparison)), expected, JSON.stringify(rates));
  }
});

test('describeAmountComparison words the ruble amount against the reference amount', () => {
  const cases = [
    [[0, 80538.1], { className: 'compare-equal', text: `Совпадает с суммой по референсу (80${NBSP}538,10 ₽)` }],
    [[0, 0], { className: 'compare-equal', text: 'Совпадает с суммой по референсу (0,00 ₽)' }],
    [[-0, 12.5], { className: 'compare-equal', text: 'Совпадает с суммой по референсу (12,50 ₽)' }],
    [[636.9, 79901.2], { className: 'compare-up', text: `На 636,90 ₽ больше референса (79${NBSP}901,20 ₽)` }],
    [[-636.9, 80538.1], { className: 'compare-down', text: `На 636,90 ₽ меньше референса (80${NBSP}538,10 ₽)` }],
    [[0.01, 100], { className: 'compare-up', text: 'На 0,01 ₽ больше референса (100,00 ₽)' }],
    // No difference given: nothing is claimed.
    [[undefined, 100], { className: 'compare-none', text: 'Сравнение с референсом недоступно' }],
    [[NaN, 100], { className: 'compare-none', text: 'Сравнение с референсом недоступно' }],
  ];
  for (const [args, expected] of cases) {
    assert.deepEqual(plain(w.describeAmountComparison(...args)), expected, JSON.stringify(args));
  }
});

test('debounce runs only the last call of a burst, at its end', (t) => {
  const timers = mockTimeouts();
  t.after(() => timers.reset());
  const calls = [];
  const debounced = w.debounce((...args) => calls.push(args), 300);

  debounced('a');
  timers.tick(200);
  debounced('b');
  timers.tick(200);
  debounced('c', 1);
  timers.tick(299);
  assert.deepEqual(calls, []);
  timers.tick(1);
  assert.deepEqual(calls, [['c', 1]]);

  debounced('d');
  timers.tick(300);
  assert.deepEqual(calls, [['c', 1], ['d']]);
});

test('copyToClipboard uses the clipboard, else the copy command, and leaves no element behind', async (t) => {
  const { window, document } = loadPage({ upTo: 'utils' });
  t.after(() => window.close());
  const setClipboard = (clipboard) =>
    Object.defineProperty(window.navigator, 'clipboard', { value: clipboard, configurable: true });
  const written = [];
  const copied = [];
  const textareas = () => document.querySelectorAll('textarea').length;
  document.execCommand = (command) => {
    const area = document.querySelector('textarea');
    copied.push([command, area.value.slice(area.selectionStart, area.selectionEnd)]);
    return true;
  };

  setClipboard({ writeText: async (text) => void written.push(text) });
  assert.equal(await window.copyToClipboard('114 213,34 руб.'), true);
  assert.deepEqual(written, ['114 213,34 руб.']);
  assert.deepEqual(copied, []);

  setClipboard({ writeText: async () => { throw new Error('NotAllowedError'); } });
  assert.equal(await window.copyToClipboard('строка'), true);
  assert.deepEqual(copied, [['copy', 'строка']]);
  assert.equal(textareas(), 0);

  setClipboard(undefined);
  document.execCommand = () => false;
  assert.equal(await window.copyToClipboard('x'), false);
  assert.equal(textareas(), 0);

  document.execCommand = () => {
    throw new Error('not supported');
  };
  assert.equal(await window.copyToClipboard('x'), false);
  assert.equal(textareas(), 0);
});
