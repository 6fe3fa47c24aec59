/*
 * Month calendar of the rates card: shows the rate date and the reference date and picks
 * them, a click for the rate date, a double-click for the reference date. Weekends are
 * marked, today is framed and days after today cannot be picked: the bank has no rate for
 * them yet.
 *
 * Third of the page's five plain scripts. The calendar changes a date only the way the user
 * would, by writing the date text into the date field and firing its input event; the field's
 * own check (main.js) then fetches the rate and calls back setCalendarDate or
 * setCalendarReference, so that every date goes through one check.
 */
'use strict';

const CALENDAR_MONTH_NAMES = [
  'Январь', 'Февраль', 'Март', 'Апрель', 'Май', 'Июнь',
  'Июль', 'Август', 'Сентябрь', 'Октябрь', 'Ноябрь', 'Декабрь',
];

// Monday first; the last two are the weekend.
const CALENDAR_WEEKDAY_NAMES = ['Пн', 'Вт', 'Ср', 'Чт', 'Пт', 'Сб', 'Вс'];

const SVG_NS = 'http://www.w3.org/2000/svg';

// First day (local midnight) of the month shown.
let currentDate = getFirstDayOfMonth(new Date());
// The rate date and the reference date at local midnight, or null.
let selectedDate = localMidnight(new Date());
let referenceDate = null;
// The rate-date text before the latest single click on a day, so that a double-click (whose
// first click already moved the rate date) can put it back.
let dateBeforeClick = null;
// The date text of the day on which the calendar was last drawn.
let renderedDay = '';

function sameDay(a, b) {
  return a !== null && b !== null && a.getTime() === b.getTime();
}

// Writes a date text into a date field and lets the field's own check handle it.
function writeDateField(field, text) {
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}

function makeChevron(points) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', 'calendar-chevron');
  svg.setAttribute('viewBox', '0 0 12 12');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  const line = document.createElementNS(SVG_NS, 'polyline');
  line.setAttribute('points', points);
  svg.appendChild(line);
  return svg;
}

function makeNavButton(id, label, points) {
  const button = document.createElement('button');
  button.type = 'button';
  button.id = id;
  button.className = 'calendar-nav-btn';
  button.title = label;
  button.setAttribute('aria-label', label);
  button.appendChild(makeChevron(points));
  return button;
}

function makeHeader() {
  const header = document.createElement('div');
  header.className = 'calendar-header';
  const title = document.createElement('div');
  title.className = 'calendar-month-year';
  title.textContent = `${CALENDAR_MONTH_NAMES[currentDate.getMonth()]} ${currentDate.getFullYear()}`;
  header.append(
    makeNavButton('calendar-prev', 'Предыдущий месяц', '7.5,2.5 4,6 7.5,9.5'),
    title,
    makeNavButton('calendar-next', 'Следующий месяц', '4.5,2.5 8,6 4.5,9.5'),
  );
  return header;
}

function makeWeekdays() {
  const row = document.createElement('div');
  row.className = 'calendar-weekdays';
  CALENDAR_WEEKDAY_NAMES.forEach((name, index) => {
    const cell = document.createElement('div');
    cell.className = index >= 5 ? 'calendar-weekday weekend' : 'calendar-weekday';
    cell.textContent = name;
    row.appendChild(cell);
  });
  return row;
}

function makeDayCell(day, today) {
  const cell = document.createElement('div');
  const text = formatDate(day);
  cell.classList.add('calendar-day');
  cell.textContent = String(day.getDate());
  cell.setAttribute('data-date', text);
  if (isWeekend(day)) cell.classList.add('weekend');
  if (sameDay(day, today)) cell.classList.add('today');
  if (sameDay(day, selectedDate)) cell.classList.add('selected');
  if (sameDay(day, referenceDate)) {
    cell.classList.add('reference');
    cell.title = 'Референсная дата';
  }
  if (day.getTime() > today.getTime()) {
    cell.classList.add('disabled');
  }
  return cell;
}

// The day cell a click on the calendar landed on, if that day can be picked.
function pickableDay(target) {
  const cell = target instanceof Element ? target.closest('.calendar-day') : null;
  return cell && cell.hasAttribute('data-date') && !cell.classList.contains('disabled') ? cell : null;
}

function makeDays(today) {
  const grid = document.createElement('div');
  grid.className = 'calendar-days';
  const year = currentDate.getFullYear();
  const month = currentDate.getMonth();
  const leading = (new Date(year, month, 1).getDay() + 6) % 7; // Monday 0 ... Sunday 6
  const dayCount = getLastDayOfMonth(currentDate).getDate();
  for (let i = 0; i < leading; i += 1) {
    const empty = document.createElement('div');
    empty.className = 'calendar-day other-month';
    grid.appendChild(empty);
  }
  for (let dayOfMonth = 1; dayOfMonth <= dayCount; dayOfMonth += 1) {
    grid.appendChild(makeDayCell(new Date(year, month, dayOfMonth), today));
  }
  return grid;
}

function renderCalendar() {
  const host = document.getElementById('calendar');
  if (!host) {
    return;
  }
  const focusedId = document.activeElement ? document.activeElement.id : '';
  const today = localMidnight(new Date());
  renderedDay = formatDate(today);

  host.replaceChildren(makeHeader(), makeWeekdays(), makeDays(today));

  document.getElementById('calendar-prev').addEventListener('click', () => {
    currentDate = addMonths(currentDate, -1);
    renderCalendar();
  });
  document.getElementById('calendar-next').addEventListener('click', () => {
    currentDate = addMonths(currentDate, 1);
    renderCalendar();
  });
  // The buttons were just replaced: a keyboard user paging through months keeps the focus.
  if (focusedId === 'calendar-prev' || focusedId === 'calendar-next') {
    document.getElementById(focusedId).focus();
  }
}

function initCalendar() {
  const host = document.getElementById('calendar');
  if (!host) {
    console.error('Calendar element not found');
    return;
  }
  currentDate = getFirstDayOfMonth(new Date());
  selectedDate = localMidnight(new Date());
  renderCalendar();
  // The days are drawn anew with every change; one listener each for the whole calendar,
  // set once, serves whatever days are shown.
  host.addEventListener('click', (event) => {
    const cell = pickableDay(event.target);
    if (cell) {
      selectDate(cell, event);
    }
  });
  host.addEventListener('dblclick', (event) => {
    const cell = pickableDay(event.target);
    if (cell) {
      selectReferenceDate(cell);
    }
  });
  // A program left open overnight marks the new today as soon as the user comes back.
  host.addEventListener('mouseenter', refreshCalendarOnNewDay);
  window.addEventListener('focus', refreshCalendarOnNewDay);
}

function setCalendarDate(date) {
  if (!isValidDateObject(date)) {
    return;
  }
  selectedDate = localMidnight(date);
  currentDate = getFirstDayOfMonth(date);
  renderCalendar();
}

function setCalendarReference(date) {
  referenceDate = isValidDateObject(date) ? localMidnight(date) : null;
  renderCalendar();
}

function selectDate(cell, event) {
  const text = cell.getAttribute('data-date');
  const field = document.getElementById('date-input');
  if (!text || !field || parseDate(text) === null) {
    return;
  }
  // The second click of a double-click: the double-click handler decides.
  if (event && event.detail > 1) {
    return;
  }
  dateBeforeClick = field.value;
  writeDateField(field, text);
}

function selectReferenceDate(cell) {
  const text = cell.getAttribute('data-date');
  const refField = document.getElementById('ref-date-input');
  if (!text || !refField || parseDate(text) === null) {
    return;
  }
  const shownMonth = currentDate;
  const field = document.getElementById('date-input');
  // The first click made this day the rate date; put the rate date back, else both dates
  // would be the same day and there would be nothing to compare.
  if (dateBeforeClick !== null && field && field.value === text) {
    writeDateField(field, dateBeforeClick);
  }
  dateBeforeClick = null;
  writeDateField(refField, text);
  // Restoring the rate date may have moved the calendar to its month; the user keeps seeing
  // the day just marked.
  if (currentDate.getTime() !== shownMonth.getTime()) {
    currentDate = shownMonth;
    renderCalendar();
  }
}

function refreshCalendarOnNewDay() {
  if (formatDate(new Date()) !== renderedDay) {
    renderCalendar();
  }
}
