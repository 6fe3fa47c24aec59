'use strict';
// The chart dialog: the period it asks for, the one call and its late answers, the drawing of
// an answer (the step line, the two marked days, the labels in Russian format, days carried
// over a weekend and the New Year holidays, a nominal changed inside the period), the day under
// the pointer and the keys, an empty period and a failure. "Today" is 23.04.2025.

const { test, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { openApp, flush } = require('./helpers/app');

let app;

beforeEach(async () => {
  app = await openApp();
  await app.settleRates();
  await app.wait(2000); // "Готов к работе" has gone
});

afterEach(() => app.close());

const plain = (text) => text.replace(/[\u00a0\u202f]/g, ' ');

function dotted(date) {
  return app.evaluate('formatDate')(date);
}

// The service's answer for a period: every calendar day from `from` to `to`, each with the rate
// set on it or carried from the last day that had one. `set` lists the days the bank set a
// rate: [date, value, nominal]; days before the first of them are left out, as the service
// leaves out days before any rate is known.
function historyAnswer(currency, from, to, set) {
  const parse = app.evaluate('parseDate');
  const byDay = new Map(set.map(([date, value, nominal = 1]) => [date, { value, nominal }]));
  const days = [];
  let current = null;
  for (let day = parse(from); day <= parse(to); day = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1)) {
    const date = dotted(day);
    if (byDay.has(date)) {
      const { value, nominal } = byDay.get(date);
      current = { effectiveDate: date, nominal, value, unitValue: unitValue(value, nominal) };
    }
    if (current) {
      days.push({ date, effectiveDate: current.effectiveDate, carried: current.effectiveDate !== date,
        nominal: current.nominal, value: current.value, unitValue: current.unitValue });
    }
  }
  return { success: true, error: '', currency, from, to, days };
}

// value / nominal written out exactly (nominals are powers of ten).
function unitValue(value, nominal) {
  const [whole, fraction = ''] = value.split(',');
  const shift = String(nominal).length - 1;
  const digits = (whole + fraction).replace(/^0+(?=\d)/, '');
  const scale = fraction.length + shift;
  const padded = digits.padStart(scale + 1, '0');
  return `${padded.slice(0, padded.length - scale)},${padded.slice(padded.length - scale)}`;
}

function setDates(rateDate, refDate) {
  app.setField('date-input', rateDate);
  app.setField('ref-date-input', refDate);
}

function modal() {
  return app.byId('chart-modal');
}

function part(name) {
  return modal().querySelector(`.chart-${name}`);
}

function key(name) {
  const event = new app.window.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
  part('plot').dispatchEvent(event);
}

async function openChart() {
  app.byId('chart-btn').click();
  await flush();
}

function historyCalls() {
  return app.program.callsOf('GetHistory');
}

async function answerHistory(call, answer) {
  app.program.answer(call, answer);
  await flush();
}

// The step line as runs of days at one height: [first column, columns after the last, y].
function stepRuns() {
  const view = app.evaluate('CHART_VIEW');
  const d = part('line').getAttribute('d');
  const { dayWidth } = app.evaluate('chart.scale');
  const column = (x) => Math.round((x - view.left) / dayWidth);
  const runs = [];
  let x = null;
  let y = null;
  for (const [, op, a, b] of d.matchAll(/([MHV])(-?[0-9.]+)(?: (-?[0-9.]+))?/g)) {
    if (op === 'M') {
      [x, y] = [Number(a), Number(b)];
    } else if (op === 'H') {
      runs.push([column(x), column(Number(a)), y]);
      x = Number(a);
    } else {
      y = Number(a);
    }
  }
  return runs;
}

function summary() {
  return {
    period: plain(part('period').textContent),
    max: plain(part('max').textContent),
    min: plain(part('min').textContent),
    change: plain(part('change').textContent),
    changeClass: part('change').className,
    axis: [...modal().querySelectorAll('.chart-axis-label')].map((t) => t.textContent),
    levels: [...modal().querySelectorAll('.chart-level-max-label, .chart-level-min-label')].map((t) => plain(t.textContent)),
    readout: plain(part('readout').textContent),
  };
}

test('the period: between the two dates, or the 30 days up to the rate date when they are close', async () => {
  const cases = [
    // rate date, reference date, from, to
    ['14.01.2025', '27.12.2024', '27.12.2024', '14.01.2025'],
    ['27.12.2024', '14.01.2025', '27.12.2024', '14.01.2025'],
    ['10.03.2025', '03.03.2025', '03.03.2025', '10.03.2025'], // a week apart: between them
    ['10.03.2025', '10.03.2025', '09.02.2025', '10.03.2025'], // the same day
    ['10.03.2025', '04.03.2025', '09.02.2025', '10.03.2025'], // six days
    ['10.03.2025', '14.03.2025', '09.02.2025', '14.03.2025'], // a reference after it stays on the chart
    ['05.01.2025', '', '07.12.2024', '05.01.2025'], // no reference date; across the new year
    ['01.03.2024', '29.02.2024', '01.02.2024', '01.03.2024'], // a leap year's February
  ];
  for (const [rateDate, refDate, from, to] of cases) {
    setDates(rateDate, refDate);
    await app.settleRates();
    await openChart();
    const calls = historyCalls();
    assert.deepEqual(calls[calls.length - 1].args, ['USD', from, to], `${rateDate} and ${refDate || 'none'}`);
    modal().close();
  }
  assert.equal(historyCalls().length, cases.length, 'one call per opening');
});

test('the control opens the dialog loading, the button and the backdrop close it, the focus comes back', async () => {
  const { byId, document, window } = app;
  const control = byId('chart-btn');
  assert.equal(control.getAttribute('aria-label'), 'График курса');
  // Built and laid out while the page was idle, and left as if never touched.
  assert.equal(modal().open, false);
  assert.equal(modal().classList.contains('chart-measuring'), false);
  assert.equal(modal().dataset.state, undefined);
  assert.deepEqual(['title', 'period', 'state', 'readout', 'max', 'min', 'change'].map((name) => part(name).textContent),
    ['', '', '', '', '', '', '']);
  assert.equal(part('svg').childElementCount, 0);
  assert.notEqual(document.activeElement, part('plot'));
  assert.equal(historyCalls().length, 0);

  app.setCurrency('EUR');
  await app.settleRates();
  control.focus();
  await openChart();
  assert.equal(modal().open, true);
  assert.equal(modal().getAttribute('aria-labelledby'), 'chart-title');
  assert.equal(byId('chart-title').textContent, 'График курса EUR');
  assert.equal(part('period').textContent, '25.03.2025 — 23.04.2025');
  assert.equal(modal().dataset.state, 'loading');
  assert.equal(part('state').textContent, 'Загрузка…');
  assert.equal(document.activeElement, part('plot'));
  assert.deepEqual(historyCalls().map((c) => c.args), [['EUR', '25.03.2025', '23.04.2025']]);

  part('close').click();
  assert.equal(modal().open, false);
  assert.equal(document.activeElement, control);

  // The backdrop: a click on the dialog element outside its box.
  await openChart();
  modal().getBoundingClientRect = () => ({ left: 8, right: 368, top: 100, bottom: 500, width: 360, height: 400 });
  modal().dispatchEvent(new window.MouseEvent('click', { bubbles: true, clientX: 200, clientY: 300 }));
  assert.equal(modal().open, true);
  modal().dispatchEvent(new window.MouseEvent('click', { bubbles: true, clientX: 200, clientY: 550 }));
  assert.equal(modal().open, false);
  assert.equal(document.activeElement, control);
  assert.equal(document.querySelectorAll('#chart-modal').length, 1, 'built once');
  assert.equal(part('close').textContent, 'Закрыть');
});

test('a click before the page has prepared the dialog builds it then; the preparation leaves it alone', async () => {
  app.close();
  app = await openApp();
  setDates('14.01.2025', '27.12.2024');
  await app.settleRates();
  await openChart();
  assert.equal(modal().open, true);
  assert.equal(part('title').textContent, 'График курса USD');
  const [call] = historyCalls();
  await app.wait(3000); // past the time the page prepares the dialog
  assert.equal(app.document.querySelectorAll('#chart-modal').length, 1);
  assert.deepEqual([modal().open, modal().dataset.state, part('state').textContent], [true, 'loading', 'Загрузка…']);
  await answerHistory(call, historyAnswer('USD', '27.12.2024', '14.01.2025', [['27.12.2024', '100,0000'], ['09.01.2025', '102,0000']]));
  assert.equal(modal().dataset.state, 'drawn');
  assert.equal(summary().max, '102,0000 ₽ · 09.01.2025');
});

test('an unfinished rate date opens nothing and says why', async () => {
  app.setField('date-input', '14.01.20');
  await openChart();
  assert.equal(historyCalls().length, 0);
  assert.equal(modal().open, false);
  assert.deepEqual(app.status(), { shown: true, text: 'Введите корректную дату в формате ДД.ММ.ГГГГ', type: 'error' });
});

test('the step line, the marks and the labels of a period over the New Year holidays', async () => {
  setDates('14.01.2025', '27.12.2024');
  await app.settleRates();
  await openChart();
  // 28.12 (a Saturday) carries over the holidays to 10.01; 11.01 over the weekend; 14.01 sets the
  // same rate again, which makes no step.
  await answerHistory(historyCalls()[0], historyAnswer('USD', '27.12.2024', '14.01.2025', [
    ['27.12.2024', '100,0000'],
    ['28.12.2024', '101,5000'],
    ['11.01.2025', '99,2500'],
    ['14.01.2025', '99,2500'],
  ]));
  assert.equal(modal().dataset.state, 'drawn');
  const runs = stepRuns();
  assert.deepEqual(runs.map(([from, to]) => [from, to]), [[0, 1], [1, 15], [15, 19]], 'one run per rate in force');
  const [at100, at1015, at9925] = runs.map((r) => r[2]);
  assert.ok(at1015 < at100 && at100 < at9925, 'higher rates higher up');
  const view = app.evaluate('CHART_VIEW');
  assert.ok(at1015 > view.top && at9925 < view.bottom, 'inside the frame');

  // The two chosen days, each through its own day's column.
  const { dayWidth } = app.evaluate('chart.scale');
  const marks = [...modal().querySelectorAll('.chart-mark')].map((m) => [
    m.getAttribute('class'), m.dataset.date, Math.floor((Number(m.getAttribute('x1')) - view.left) / dayWidth),
  ]);
  assert.deepEqual(marks, [['chart-mark chart-mark-date', '14.01.2025', 18], ['chart-mark chart-mark-ref', '27.12.2024', 0]]);
  assert.deepEqual([...part('legend').children].map((item) => item.classList.contains('hidden') ? '' : item.textContent),
    ['Дата курса 14.01.2025', 'Реф. дата 27.12.2024']);

  assert.deepEqual(summary(), {
    period: '27.12.2024 — 14.01.2025',
    max: '101,5000 ₽ · 28.12.2024',
    min: '99,2500 ₽ · 11.01.2025',
    change: '\u22120,7500 ₽ (0,75%)',
    changeClass: 'chart-summary-value chart-change compare-down',
    axis: ['27.12.2024', '14.01.2025'],
    levels: ['101,5000', '99,2500'],
    readout: 'вт, 14.01.2025: 99,2500 ₽',
  });
});

test('the day under the keys and the pointer, read out politely, carried days with their rate\'s day', async () => {
  setDates('14.01.2025', '27.12.2024');
  await app.settleRates();
  await openChart();
  await answerHistory(historyCalls()[0], historyAnswer('USD', '27.12.2024', '14.01.2025', [
    ['27.12.2024', '100,0000'], ['28.12.2024', '101,5000'], ['11.01.2025', '99,2500'],
  ]));
  const readout = () => plain(part('readout').textContent);
  assert.equal(part('readout').getAttribute('aria-live'), 'polite');
  assert.equal(part('plot').tabIndex, 0);

  const steps = [
    ['Home', 'пт, 27.12.2024: 100,0000 ₽'],
    ['ArrowLeft', 'пт, 27.12.2024: 100,0000 ₽'], // stays at the first day
    ['ArrowRight', 'сб, 28.12.2024: 101,5000 ₽'],
    ['ArrowRight', 'вс, 29.12.2024: 101,5000 ₽ (курс от 28.12.2024)'],
    ['End', 'вт, 14.01.2025: 99,2500 ₽ (курс от 11.01.2025)'],
    ['ArrowRight', 'вт, 14.01.2025: 99,2500 ₽ (курс от 11.01.2025)'], // stays at the last day
    ['ArrowLeft', 'пн, 13.01.2025: 99,2500 ₽ (курс от 11.01.2025)'],
  ];
  for (const [name, expected] of steps) {
    key(name);
    assert.equal(readout(), expected, name);
  }
  const cursor = part('cursor');
  assert.equal(cursor.classList.contains('hidden'), false);
  const dot = cursor.querySelector('circle');
  const view = app.evaluate('CHART_VIEW');
  const { dayWidth } = app.evaluate('chart.scale');
  assert.equal(Math.floor((Number(dot.getAttribute('cx')) - view.left) / dayWidth), 17);

  // The pointer: the drawing shown 640 px wide from x = 20, twice its own units.
  const { window } = app;
  part('svg').getBoundingClientRect = () => ({ left: 20, right: 660, top: 0, bottom: 352, width: 640, height: 352 });
  const pointAt = (unitsX) => part('plot').dispatchEvent(
    new window.MouseEvent('click', { bubbles: true, clientX: 20 + unitsX * 2, clientY: 100 }));
  pointAt(view.left + dayWidth * 1.5); // the second day's column
  assert.equal(readout(), 'сб, 28.12.2024: 101,5000 ₽');
  pointAt(view.left + dayWidth * 15.2);
  assert.equal(readout(), 'сб, 11.01.2025: 99,2500 ₽');
  pointAt(2); // left of the frame: the first day
  assert.equal(readout(), 'пт, 27.12.2024: 100,0000 ₽');
  pointAt(view.width); // right of it: the last
  assert.equal(readout(), 'вт, 14.01.2025: 99,2500 ₽ (курс от 11.01.2025)');
});

test('a currency quoted for many units: the quote as published, a changed nominal taken for the last one', async () => {
  const cases = [
    {
      name: 'one nominal',
      nominal: 100,
      set: [['02.12.2024', '63,8808', 100], ['04.12.2024', '64,1234', 100]],
      period: '02.12.2024 — 12.12.2024, курс за 100 JPY',
      max: '64,1234 ₽ · 04.12.2024',
      min: '63,8808 ₽ · 02.12.2024',
      change: '+0,2426 ₽ (0,38%)',
      first: 'пн, 02.12.2024: 63,8808 ₽',
    },
    {
      // 1000 units for 7,1234 are 10 000 for 71,234: no false tenfold jump.
      name: 'from 1000 to 10 000 units',
      nominal: 10000,
      set: [['02.12.2024', '7,1234', 1000], ['04.12.2024', '71,9900', 10000]],
      period: '02.12.2024 — 12.12.2024, курс за 10 000 JPY',
      max: '71,9900 ₽ · 04.12.2024',
      min: '71,2340 ₽ · 02.12.2024',
      change: '+0,7560 ₽ (1,06%)',
      first: 'пн, 02.12.2024: 71,2340 ₽',
    },
    {
      // The other way, the earlier quote rescaled keeps all its digits.
      name: 'from 10 000 to 1000 units',
      nominal: 1000,
      set: [['02.12.2024', '71,2345', 10000], ['04.12.2024', '7,1234', 1000]],
      period: '02.12.2024 — 12.12.2024, курс за 1 000 JPY',
      max: '7,12345 ₽ · 02.12.2024',
      min: '7,12340 ₽ · 04.12.2024',
      change: '\u22120,00005 ₽ (менее 0,01%)',
      first: 'пн, 02.12.2024: 7,12345 ₽',
    },
  ];
  app.byId('currency-other').value = 'JPY';
  app.setCurrency('JPY');
  await app.settleRates({ JPY: { nominal: 100, value: '63,8808' } });
  for (const c of cases) {
    setDates('12.12.2024', '02.12.2024');
    await app.settleRates({ JPY: { nominal: 100, value: '63,8808' } });
    await openChart();
    const calls = historyCalls();
    await answerHistory(calls[calls.length - 1], historyAnswer('JPY', '02.12.2024', '12.12.2024', c.set));
    const shown = summary();
    assert.deepEqual([shown.period, shown.max, shown.min, shown.change], [c.period, c.max, c.min, c.change], c.name);
    key('Home');
    assert.equal(plain(part('readout').textContent), c.first, c.name);
    modal().close();
  }
});

test('exact decimals: alignment of places, no float error in a difference', () => {
  const parse = app.evaluate('parseDecimal');
  const compare = app.evaluate('compareDecimals');
  const subtract = app.evaluate('subtractDecimals');
  const toNumber = app.evaluate('decimalToNumber');
  const cases = [
    // a, b, compare(a, b), a - b as a number
    ['0,609432', '0,6094320', 0, 0],
    ['10,5', '9,9999', 1, 0.5001],
    ['80,5381', '79,9012', 1, 0.6369], // 0.6368999999999971 in floats
    ['7,12340', '7,12345', -1, -0.00005],
    ['0,0001', '0', 1, 0.0001],
  ];
  for (const [a, b, order, difference] of cases) {
    assert.equal(compare(parse(a), parse(b)), order, `${a} ? ${b}`);
    assert.equal(toNumber(subtract(parse(a), parse(b))), difference, `${a} - ${b}`);
  }
  for (const bad of ['', '1,2,3', '-1,5', '1e3', ' ,5', null, 80.5]) {
    assert.equal(parse(bad), null, String(bad));
  }
});

test('an empty period, a failure and a failed call say so in place of the drawing', async () => {
  setDates('14.01.2025', '27.12.2024');
  await app.settleRates();
  const outcomes = [
    [(c) => app.program.answer(c, historyAnswer('USD', '27.12.2024', '14.01.2025', [])), 'empty', 'За этот период у ЦБ РФ нет курсов'],
    [(c) => app.program.answer(c, { success: false, error: 'За этот период у ЦБ РФ нет курсов USD.', currency: 'USD', from: '27.12.2024', to: '14.01.2025', days: [] }),
      'error', 'За этот период у ЦБ РФ нет курсов USD.'],
    [(c) => app.program.fail(c, new Error('bridge gone')), 'error', 'Не удалось получить курсы за период'],
  ];
  for (const [settle, state, text] of outcomes) {
    await openChart();
    const calls = historyCalls();
    settle(calls[calls.length - 1]);
    await flush();
    assert.deepEqual([modal().dataset.state, part('state').textContent], [state, text]);
    assert.equal(part('svg').childElementCount, 0);
    assert.deepEqual([part('readout').textContent, part('max').textContent, part('change').textContent], ['', '', '']);
    modal().close();
  }
});

test('an answer after the dialog closed draws nothing; the newest opening wins over an older answer', async () => {
  setDates('14.01.2025', '27.12.2024');
  await app.settleRates();
  const answerFor = (to) => historyAnswer('USD', '27.12.2024', to, [['27.12.2024', '100,0000'], ['09.01.2025', '102,0000']]);

  await openChart();
  const [first] = historyCalls();
  modal().close();
  await answerHistory(first, answerFor('14.01.2025'));
  assert.equal(part('svg').childElementCount, 0);
  assert.equal(modal().open, false);

  // Opened again, closed, and opened for another period: only the last call's answer counts.
  await openChart();
  const second = historyCalls()[1];
  modal().close();
  setDates('10.01.2025', '27.12.2024');
  await app.settleRates();
  await openChart();
  const third = historyCalls()[2];
  assert.deepEqual(third.args, ['USD', '27.12.2024', '10.01.2025']);
  await answerHistory(third, answerFor('10.01.2025'));
  await answerHistory(second, historyAnswer('USD', '27.12.2024', '14.01.2025', [['27.12.2024', '90,0000']]));
  assert.deepEqual([summary().axis, summary().max], [['27.12.2024', '10.01.2025'], '102,0000 ₽ · 09.01.2025']);
  assert.equal(modal().dataset.state, 'drawn');
});
