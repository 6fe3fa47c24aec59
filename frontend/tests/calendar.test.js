'use strict';
// The month calendar: drawing, marks, paging, the new-day check, and clicks and double-clicks
// on days inside the whole page. "Today" is 23.04.2025 unless a test moves the clock.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, mockTimeouts, usePageClock } = require('./helpers/page');
const { openApp, DEFAULT_NOW } = require('./helpers/app');

// The calendar script alone, with its date fields doing what the page's field check does.
function openCalendar(t, now = DEFAULT_NOW) {
  const timers = mockTimeouts({ now: now.getTime() });
  const page = loadPage({ upTo: 'calendar', beforeScripts: (window, evaluate) => usePageClock(evaluate) });
  t.after(() => {
    page.window.close();
    timers.reset();
  });
  page.window.initCalendar();
  return { ...page, timers };
}

const host = (page) => page.document.getElementById('calendar');
const title = (page) => host(page).querySelector('.calendar-month-year').textContent;
const dayCells = (page) => [...host(page).querySelectorAll('.calendar-days > div')];
const cell = (page, date) => host(page).querySelector(`[data-date="${date}"]`);
const classesOf = (element) => [...element.classList].filter((c) => c !== 'calendar-day').sort().join(' ');

function show(page, year, month) {
  page.evaluate(`currentDate = new Date(${year}, ${month - 1}, 1); renderCalendar();`);
}

test('a month is drawn Monday first, with empty cells before its first day and none after its last', (t) => {
  const page = openCalendar(t);
  // [year, month, name, empty cells in front, days, rows]
  const months = [
    [2025, 6, 'Июнь 2025', 6, 30, 6], // begins on a Sunday
    [2025, 9, 'Сентябрь 2025', 0, 30, 5], // begins on a Monday
    [2021, 2, 'Февраль 2021', 0, 28, 4], // common February beginning on a Monday
    [2024, 2, 'Февраль 2024', 3, 29, 5],
    [2024, 12, 'Декабрь 2024', 6, 31, 6],
    [2025, 1, 'Январь 2025', 2, 31, 5],
  ];
  for (const [year, month, name, empty, days, rows] of months) {
    show(page, year, month);
    const cells = dayCells(page);
    const label = name;
    assert.equal(title(page), name, label);
    assert.equal(cells.length, empty + days, label);
    assert.equal(Math.ceil(cells.length / 7), rows, label);
    assert.ok(cells.slice(0, empty).every((c) => c.className === 'calendar-day other-month' && c.textContent === ''), label);
    const firstDay = cells[empty];
    const mm = String(month).padStart(2, '0');
    assert.equal(firstDay.textContent, '1', label);
    assert.equal(firstDay.getAttribute('data-date'), `01.${mm}.${year}`, label);
    assert.equal(cells.at(-1).getAttribute('data-date'), `${days}.${mm}.${year}`, label);
    // Columns six and seven are the weekend.
    cells.forEach((c, index) => {
      if (c.classList.contains('other-month')) return;
      assert.equal(c.classList.contains('weekend'), index % 7 >= 5, `${label}: ${c.getAttribute('data-date')}`);
    });
  }

  const weekdays = [...host(page).querySelectorAll('.calendar-weekdays > .calendar-weekday')];
  assert.deepEqual(weekdays.map((w) => w.textContent), ['Пн', 'Вт', 'Ср', 'Чт', 'Пт', 'Сб', 'Вс']);
  assert.deepEqual(weekdays.map((w) => w.classList.contains('weekend')), [false, false, false, false, false, true, true]);

  const prev = page.document.getElementById('calendar-prev');
  const next = page.document.getElementById('calendar-next');
  assert.deepEqual([prev.title, prev.getAttribute('aria-label'), prev.type], ['Предыдущий месяц', 'Предыдущий месяц', 'button']);
  assert.deepEqual([next.title, next.getAttribute('aria-label')], ['Следующий месяц', 'Следующий месяц']);
  assert.equal(prev.querySelector('svg polyline').getAttribute('points'), '7.5,2.5 4,6 7.5,9.5');
  assert.equal(next.querySelector('svg polyline').getAttribute('points'), '4.5,2.5 8,6 4.5,9.5');
  assert.equal(prev.querySelector('svg').getAttribute('viewBox'), '0 0 12 12');
});

test('days carry the marks of today, the rate date, the reference date, weekends and the future', (t) => {
  const page = openCalendar(t);
  const { window } = page;
  assert.equal(title(page), 'Апрель 2025');
  window.setCalendarDate(new window.Date(2025, 3, 19, 15, 45)); // a Saturday, at any time of day
  window.setCalendarReference(new window.Date(2025, 3, 14));
  const marks = Object.fromEntries(
    ['13.04.2025', '14.04.2025', '19.04.2025', '22.04.2025', '23.04.2025', '24.04.2025', '26.04.2025']
      .map((d) => [d, classesOf(cell(page, d))]),
  );
  assert.deepEqual(marks, {
    '13.04.2025': 'weekend',
    '14.04.2025': 'reference',
    '19.04.2025': 'selected weekend',
    '22.04.2025': '',
    '23.04.2025': 'today',
    '24.04.2025': 'disabled',
    '26.04.2025': 'disabled weekend',
  });
  assert.equal(cell(page, '14.04.2025').title, 'Референсная дата');
  assert.equal(cell(page, '22.04.2025').title, '');

  // Both on one day; then the reference removed. The month shown does not change.
  show(page, 2025, 3);
  window.setCalendarReference(new window.Date(2025, 3, 19));
  assert.equal(title(page), 'Март 2025');
  assert.equal(host(page).querySelectorAll('.selected, .reference').length, 0, 'marks outside the month shown');
  show(page, 2025, 4);
  assert.equal(classesOf(cell(page, '19.04.2025')), 'reference selected weekend');
  window.setCalendarReference(null);
  assert.equal(host(page).querySelectorAll('.reference').length, 0);

  // An invalid date leaves the rate date alone.
  window.setCalendarDate(new window.Date(NaN));
  window.setCalendarDate(null);
  assert.equal(host(page).querySelector('.selected').getAttribute('data-date'), '19.04.2025');
});

test('paging moves a month either way without limit and keeps the keyboard focus on the button', (t) => {
  const page = openCalendar(t);
  const { document } = page;
  const press = (id) => {
    const button = document.getElementById(id);
    button.focus();
    button.click();
  };
  press('calendar-next');
  assert.equal(title(page), 'Май 2025');
  assert.equal(document.activeElement.id, 'calendar-next');
  assert.ok(dayCells(page).filter((c) => c.hasAttribute('data-date')).every((c) => c.classList.contains('disabled')));
  for (let i = 0; i < 5; i += 1) press('calendar-prev');
  assert.equal(title(page), 'Декабрь 2024');
  assert.equal(document.activeElement.id, 'calendar-prev');
  for (let i = 0; i < 25; i += 1) press('calendar-next');
  assert.equal(title(page), 'Январь 2027');

  // A drawing for another reason leaves the focus where it is.
  const outside = document.getElementById('amount-input');
  outside.focus();
  page.window.renderCalendar();
  assert.equal(document.activeElement, outside);
});

test('the calendar marks the new day once the window gets the focus or the pointer enters it', (t) => {
  // [clock at drawing, the day that begins a minute later, month shown, what brings the user back]
  const cases = [
    [new Date(2025, 3, 23, 23, 59, 30), '24.04.2025', [2025, 4], 'mouseenter'],
    [new Date(2025, 3, 30, 23, 59, 30), '01.05.2025', [2025, 5], 'focus'],
    [new Date(2025, 11, 31, 23, 59, 30), '01.01.2026', [2026, 1], 'mouseenter'],
  ];
  for (const [start, newDay, [year, month], trigger] of cases) {
    const page = openCalendar(t, start);
    const { window } = page;
    const comeBack = () => (trigger === 'focus'
      ? window.dispatchEvent(new window.Event('focus'))
      : host(page).dispatchEvent(new window.MouseEvent('mouseenter')));
    show(page, year, month);
    const drawn = cell(page, newDay);
    comeBack();
    assert.equal(cell(page, newDay), drawn, 'the same day draws nothing again');

    page.timers.tick(60 * 1000);
    assert.equal(classesOf(cell(page, newDay)), 'disabled', `${newDay}: not before the user comes back`);
    comeBack();
    assert.match(classesOf(cell(page, newDay)), /^today( weekend)?$/, newDay);
    page.window.close();
    page.timers.reset();
  }
});

test('without its element the calendar reports it and draws nothing', (t) => {
  const timers = mockTimeouts({ now: DEFAULT_NOW.getTime() });
  const page = loadPage({ upTo: 'calendar', beforeScripts: (window) => window.document.getElementById('calendar').remove() });
  t.after(() => {
    page.window.close();
    timers.reset();
  });
  page.window.initCalendar();
  page.window.renderCalendar();
  assert.deepEqual(page.consoleMessages.map((m) => [m.level, m.text]), [['error', 'Calendar element not found']]);
});

// ---------- in the whole page ----------

async function openPage(t) {
  const app = await openApp();
  t.after(() => app.close());
  await app.settleRates();
  return app;
}

const clickDay = (app, date, detail = 1) =>
  cell(app, date).dispatchEvent(new app.window.MouseEvent('click', { bubbles: true, cancelable: true, detail }));

// A real double-click: two clicks (the second counting two) and the double-click, each on the
// cell under the pointer, which the first click has drawn anew.
function doubleClickDay(app, date) {
  clickDay(app, date, 1);
  clickDay(app, date, 2);
  cell(app, date).dispatchEvent(new app.window.MouseEvent('dblclick', { bubbles: true, cancelable: true, detail: 2 }));
}

test('a click on a day makes it the rate date; future days, empty cells and second clicks do nothing', async (t) => {
  const app = await openPage(t);
  const field = app.byId('date-input');
  const before = app.program.callsOf('GetRate').length;

  clickDay(app, '18.04.2025');
  assert.equal(field.value, '18.04.2025');
  assert.equal(host(app).querySelector('.selected').getAttribute('data-date'), '18.04.2025');
  assert.equal(app.preview('main').loading, true);

  clickDay(app, '24.04.2025');
  clickDay(app, '17.04.2025', 2);
  host(app).querySelector('.other-month').click();
  assert.equal(field.value, '18.04.2025');

  // Clicking again while the rate is still on its way works at once.
  clickDay(app, '16.04.2025');
  assert.equal(field.value, '16.04.2025');
  await app.wait(300);
  assert.deepEqual(app.program.callsOf('GetRate').slice(before).map((c) => c.args), [['USD', '16.04.2025']]);
});

test('a double-click makes the day the reference and gives the rate date back', async (t) => {
  const app = await openPage(t);
  const before = app.program.callsOf('GetRate').length;

  doubleClickDay(app, '18.04.2025');
  assert.equal(app.byId('date-input').value, '23.04.2025');
  assert.equal(app.byId('ref-date-input').value, '18.04.2025');
  assert.equal(classesOf(cell(app, '18.04.2025')), 'reference');
  assert.equal(classesOf(cell(app, '23.04.2025')), 'selected today');
  await app.wait(300);
  assert.deepEqual(app.program.callsOf('GetRate').slice(before).map((c) => c.args), [
    ['USD', '23.04.2025'],
    ['USD', '18.04.2025'],
  ]);
});

test('a double-click in another month than the rate date keeps that month shown', async (t) => {
  const app = await openPage(t);
  app.byId('calendar-prev').click();
  assert.equal(title(app), 'Март 2025');

  doubleClickDay(app, '10.03.2025');
  assert.equal(app.byId('date-input').value, '23.04.2025');
  assert.equal(app.byId('ref-date-input').value, '10.03.2025');
  assert.equal(title(app), 'Март 2025');
  assert.equal(classesOf(cell(app, '10.03.2025')), 'reference');
  assert.equal(host(app).querySelectorAll('.selected').length, 0);

  // The rate date itself, double-clicked: both dates are that day.
  app.byId('calendar-next').click();
  doubleClickDay(app, '23.04.2025');
  assert.equal(app.byId('date-input').value, '23.04.2025');
  assert.equal(app.byId('ref-date-input').value, '23.04.2025');
  assert.equal(classesOf(cell(app, '23.04.2025')), 'reference selected today');
});

test('the days carry no listeners of their own: paging through months adds none', async (t) => {
  const app = await openPage(t);
  const added = [];
  const proto = app.window.EventTarget.prototype;
  const original = proto.addEventListener;
  proto.addEventListener = function add(type, ...rest) {
    added.push([this.className || this.id || String(this), type]);
    return original.call(this, type, ...rest);
  };
  t.after(() => {
    proto.addEventListener = original;
  });
  for (let i = 0; i < 3; i += 1) {
    app.byId('calendar-prev').click();
  }
  app.byId('calendar-next').click();
  assert.equal(title(app), 'Февраль 2025');
  assert.deepEqual(added.filter(([owner]) => String(owner).includes('calendar-day')), []);

  // Picking still works on the days drawn after all that paging.
  clickDay(app, '14.02.2025');
  assert.equal(app.byId('date-input').value, '14.02.2025');
  app.byId('calendar-next').click();
  doubleClickDay(app, '11.03.2025');
  assert.deepEqual([app.byId('date-input').value, app.byId('ref-date-input').value], ['14.02.2025', '11.03.2025']);
});
