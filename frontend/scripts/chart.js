/*
 * The chart of the rate over the period between the rate date and the reference date: its
 * control beside the comparison line, its dialog (built and laid out once when the page has
 * been idle a while after start-up, or on the first opening if that comes first), the one
 * service call for the period's days and the drawing as plain SVG made with DOM calls. The rate is drawn as a step line, since a rate is
 * in force until the next one; the day under the pointer or picked with the arrow keys is
 * read out below the chart.
 *
 * Fourth of the page's five plain scripts, loaded before main.js, whose globals it calls at run time
 * (appInstance, selectedCurrency, readValidDate, openModal, closeOnBackdropClick,
 * perNominalText). Answers arrive as later callbacks: each opening counts, and an answer is
 * drawn only while the opening it was asked for is the dialog's current one.
 */
'use strict';

// Two dates closer than this make too short a period to look at: the chart shows the
// CHART_SHORT_PERIOD_DAYS days up to the rate date instead.
const CHART_MIN_PERIOD_DAYS = 7;
const CHART_SHORT_PERIOD_DAYS = 30;
const DAY_MS = 24 * 60 * 60 * 1000;

// The drawing's own units: the SVG scales to the dialog's width, text with it.
const CHART_VIEW = Object.freeze({ width: 320, height: 176, left: 56, right: 312, top: 14, bottom: 146 });

// ---------- exact decimals ----------

// The bank's figures as exact decimals: the digits as a BigInt and how many of them are
// behind the comma. "60,9432" is { units: 609432n, scale: 4 }.
function parseDecimal(text) {
  const match = typeof text === 'string' ? /^([0-9]+)(?:[,.]([0-9]+))?$/.exec(text.trim()) : null;
  if (!match) {
    return null;
  }
  const fraction = match[2] || '';
  return { units: BigInt(match[1] + fraction), scale: fraction.length };
}

function alignDecimals(a, b) {
  const scale = Math.max(a.scale, b.scale);
  return [a.units * 10n ** BigInt(scale - a.scale), b.units * 10n ** BigInt(scale - b.scale), scale];
}

function compareDecimals(a, b) {
  const [x, y] = alignDecimals(a, b);
  if (x === y) {
    return 0;
  }
  return x < y ? -1 : 1;
}

function subtractDecimals(a, b) {
  const [x, y, scale] = alignDecimals(a, b);
  return { units: x - y, scale };
}

function multiplyDecimal(a, factor) {
  return { units: a.units * BigInt(factor), scale: a.scale };
}

// Decimal places that carry a digit: 61,0000 has none, 0,609432 has six.
function significantScale(a) {
  let { units, scale } = a;
  while (scale > 0 && units % 10n === 0n) {
    units /= 10n;
    scale -= 1;
  }
  return scale;
}

// The decimal as a float, for placing it on the drawing and for the page's formatter; the
// bank's figures have far fewer than 15 significant digits, so its text reads back exactly.
function decimalToNumber(a) {
  const negative = a.units < 0n;
  const digits = (negative ? -a.units : a.units).toString().padStart(a.scale + 1, '0');
  const whole = digits.slice(0, digits.length - a.scale);
  const fraction = digits.slice(digits.length - a.scale);
  return Number(`${negative ? '-' : ''}${whole}${a.scale > 0 ? `.${fraction}` : ''}`);
}

// ---------- the period and its days ----------

function addDays(date, days) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

// Whole days from one local date to another (an hour of daylight saving time is rounded off).
function daysBetween(from, to) {
  return Math.round((localMidnight(to).getTime() - localMidnight(from).getTime()) / DAY_MS);
}

// The period of the chart for the two dates, as DD.MM.YYYY texts: from the earlier to the
// later one; two dates less than a week apart (or no reference date) give the 30 days up to
// the rate date instead, reaching on to a reference date a few days after it so that both
// days stay on the chart.
function chartPeriod(rateDateText, refDateText) {
  const rateDate = parseDate(rateDateText);
  const refDate = refDateText ? parseDate(refDateText) : null;
  if (refDate === null || Math.abs(daysBetween(rateDate, refDate)) < CHART_MIN_PERIOD_DAYS) {
    const to = refDate !== null && refDate > rateDate ? refDate : rateDate;
    return { from: formatDate(addDays(rateDate, 1 - CHART_SHORT_PERIOD_DAYS)), to: formatDate(to) };
  }
  const [from, to] = rateDate < refDate ? [rateDate, refDate] : [refDate, rateDate];
  return { from: formatDate(from), to: formatDate(to) };
}

function isHistoryDay(day) {
  return day !== null && typeof day === 'object' && isValidDateFormat(day.date) &&
    Number.isInteger(day.nominal) && day.nominal > 0 && parseDecimal(day.value) !== null;
}

// The answer's days as the chart plots them: the rate as quoted for the nominal of the period's
// last day. Should the bank have changed the nominal inside the period (it does so after a
// redenomination or a long slide, 1000 units becoming 10 000), the earlier days' published
// values are for another number of units and would make a false jump; their rate per one unit,
// exact, is multiplied by the last nominal instead (a day without it, which no nominal of ten's
// powers gives, is left out). Null without a day to plot.
function chartSeries(answer) {
  const given = answer && Array.isArray(answer.days) ? answer.days.filter(isHistoryDay) : [];
  if (given.length === 0) {
    return null;
  }
  const nominal = given[given.length - 1].nominal;
  const oneNominal = given.every((day) => day.nominal === nominal);
  const rateOf = (day) => {
    if (oneNominal) {
      return parseDecimal(day.value);
    }
    const unit = parseDecimal(day.unitValue);
    return unit === null ? null : multiplyDecimal(unit, nominal);
  };
  const days = given.map((day) => ({
    date: day.date,
    effectiveDate: typeof day.effectiveDate === 'string' && day.effectiveDate !== '' ? day.effectiveDate : day.date,
    carried: day.carried === true,
    rate: rateOf(day),
  })).filter((day) => day.rate !== null);
  if (days.length === 0) {
    return null;
  }
  let min = days[0];
  let max = days[0];
  for (const day of days) {
    if (compareDecimals(day.rate, min.rate) < 0) {
      min = day;
    }
    if (compareDecimals(day.rate, max.rate) > 0) {
      max = day;
    }
  }
  const first = days[0];
  const last = days[days.length - 1];
  // Four places as the bank publishes; more only where the rescaled figures have them.
  const decimals = Math.max(4, ...days.map((day) => significantScale(day.rate)));
  return { nominal, days, min, max, first, last, change: subtractDecimals(last.rate, first.rate), decimals };
}

function rateText(series, rate) {
  return `${formatNumber(decimalToNumber(rate), series.decimals)} ₽`;
}

// "+1,2345 ₽ (1,53%)", "−0,5000 ₽ (0,61%)" or "0,0000 ₽ (без изменений)".
function changeText(series) {
  const { change, first } = series;
  const size = decimalToNumber(change);
  if (change.units === 0n) {
    return `${rateText(series, change)} (без изменений)`;
  }
  const sign = change.units > 0n ? '+' : '\u2212';
  const amount = formatNumber(Math.abs(size), series.decimals);
  return `${sign}${amount} ₽ (${formatPercent((Math.abs(size) / decimalToNumber(first.rate)) * 100)})`;
}

// Made on first use: nothing of the chart costs the page's start-up.
let weekdayFormat = null;

// What the chart says about one day: "пт, 15.03.2024: 92,1234 ₽", and for a day without a
// rate of its own the day the rate it carries was set for.
function dayText(series, day) {
  if (weekdayFormat === null) {
    weekdayFormat = new Intl.DateTimeFormat('ru-RU', { weekday: 'short' });
  }
  const weekday = weekdayFormat.format(parseDate(day.date));
  const carried = day.carried && day.effectiveDate !== day.date ? ` (курс от ${day.effectiveDate})` : '';
  return `${weekday}, ${day.date}: ${rateText(series, day.rate)}${carried}`;
}

// ---------- drawing ----------

function svgElement(name, attributes = {}, text = null) {
  const element = document.createElementNS(SVG_NS, name);
  for (const [key, value] of Object.entries(attributes)) {
    element.setAttribute(key, String(value));
  }
  if (text !== null) {
    element.textContent = text;
  }
  return element;
}

function round2(value) {
  return Math.round(value * 100) / 100;
}

// Places on the drawing: each day of the period a column of equal width, the rates between the
// lowest and the highest with a margin, a flat line in the middle.
function chartScale(series, period) {
  const from = parseDate(period.from);
  const count = Math.max(1, daysBetween(from, parseDate(period.to)) + 1);
  const dayWidth = (CHART_VIEW.right - CHART_VIEW.left) / count;
  const low = decimalToNumber(series.min.rate);
  const high = decimalToNumber(series.max.rate);
  const margin = high > low ? (high - low) * 0.08 : Math.max(high * 0.01, 0.0001);
  const bottom = low - margin;
  const span = high + margin - bottom;
  const height = CHART_VIEW.bottom - CHART_VIEW.top;
  return {
    count,
    dayWidth,
    // The left edge of a day's column.
    x: (dateText) => round2(CHART_VIEW.left + daysBetween(from, parseDate(dateText)) * dayWidth),
    y: (rate) => round2(CHART_VIEW.bottom - ((decimalToNumber(rate) - bottom) / span) * height),
  };
}

// The step line: across each day's column at that day's rate, straight up or down where the
// rate changes.
function stepPath(series, scale) {
  let d = '';
  let previousY = null;
  for (const day of series.days) {
    const x = scale.x(day.date);
    const y = scale.y(day.rate);
    if (previousY === null) {
      d = `M${x} ${y}`;
    } else if (y !== previousY) {
      d += `H${x}V${y}`;
    }
    previousY = y;
  }
  return `${d}H${round2(scale.x(series.last.date) + scale.dayWidth)}`;
}

function drawChart(svg, series, period, marks) {
  const scale = chartScale(series, period);
  const { left, right, top, bottom, height } = CHART_VIEW;
  const parts = [];
  parts.push(svgElement('rect', { class: 'chart-frame', x: left, y: top, width: right - left, height: bottom - top }));
  // The highest and the lowest rate: a guide line each, labelled on the left.
  const levels = compareDecimals(series.max.rate, series.min.rate) === 0
    ? [['chart-level chart-level-max', series.max]]
    : [['chart-level chart-level-max', series.max], ['chart-level chart-level-min', series.min]];
  for (const [className, day] of levels) {
    const y = scale.y(day.rate);
    parts.push(svgElement('line', { class: `${className}-line`, x1: left, x2: right, y1: y, y2: y }));
    parts.push(svgElement('text', { class: `${className}-label`, x: left - 4, y: y + 4, 'text-anchor': 'end' },
      formatNumber(decimalToNumber(day.rate), series.decimals)));
  }
  // The two chosen days, where they fall inside the period: a line through the middle of the day.
  for (const mark of marks) {
    const at = daysBetween(parseDate(period.from), parseDate(mark.date));
    if (at < 0 || at >= scale.count) {
      continue;
    }
    const x = round2(scale.x(mark.date) + scale.dayWidth / 2);
    parts.push(svgElement('line', { class: `chart-mark ${mark.className}`, 'data-date': mark.date, x1: x, x2: x, y1: top, y2: bottom }));
  }
  parts.push(svgElement('path', { class: 'chart-line', d: stepPath(series, scale) }));
  // The pointer's day.
  const cursor = svgElement('g', { class: 'chart-cursor hidden' });
  cursor.append(svgElement('line', { class: 'chart-cursor-line', x1: 0, x2: 0, y1: top, y2: bottom }),
    svgElement('circle', { class: 'chart-cursor-dot', cx: 0, cy: 0, r: 3 }));
  parts.push(cursor);
  // The period's first and last day under the axis.
  parts.push(svgElement('text', { class: 'chart-axis-label chart-axis-from', x: left, y: height - 12, 'text-anchor': 'start' }, period.from));
  parts.push(svgElement('text', { class: 'chart-axis-label chart-axis-to', x: right, y: height - 12, 'text-anchor': 'end' }, period.to));
  svg.replaceChildren(...parts);
  return scale;
}

// ---------- the dialog ----------

// The dialog and what is shown in it; built on the first opening.
const chart = {
  modal: null,
  control: null,
  opening: 0, // grows with every opening and closing, so that a late answer is dropped
  series: null,
  scale: null,
  active: -1,
};

function chartPart(name) {
  return chart.modal.querySelector(`.chart-${name}`);
}

function htmlElement(name, className, text = null) {
  const element = document.createElement(name);
  element.className = className;
  if (text !== null) {
    element.textContent = text;
  }
  return element;
}

function summaryRow(term, key) {
  const row = htmlElement('div', 'chart-summary-row');
  row.append(htmlElement('dt', 'chart-summary-term', term), htmlElement('dd', `chart-summary-value chart-${key}`));
  return row;
}

function legendItem(className, text) {
  const item = htmlElement('span', `chart-legend-item ${className}`);
  item.append(htmlElement('span', 'chart-legend-swatch'), htmlElement('span', 'chart-legend-text', text));
  return item;
}

function buildChartModal() {
  const modal = htmlElement('dialog', 'modal chart-modal');
  modal.id = 'chart-modal';
  modal.setAttribute('aria-labelledby', 'chart-title');
  const content = htmlElement('div', 'chart-content');
  const title = htmlElement('h2', 'chart-title');
  title.id = 'chart-title';
  const period = htmlElement('p', 'chart-period');

  const plot = htmlElement('div', 'chart-plot');
  plot.tabIndex = 0;
  plot.setAttribute('role', 'group');
  plot.setAttribute('aria-roledescription', 'график');
  plot.setAttribute('aria-label', 'Курс по дням: стрелки влево и вправо — день назад и вперёд, Home и End — края периода');
  const svg = svgElement('svg', {
    class: 'chart-svg', viewBox: `0 0 ${CHART_VIEW.width} ${CHART_VIEW.height}`, 'aria-hidden': 'true', focusable: 'false',
  });
  const state = htmlElement('p', 'chart-state');
  state.setAttribute('role', 'status');
  plot.append(svg, state);

  const readout = htmlElement('p', 'chart-readout');
  readout.setAttribute('aria-live', 'polite');
  const legend = htmlElement('p', 'chart-legend');
  legend.append(legendItem('chart-legend-date', ''), legendItem('chart-legend-ref', ''));
  const summary = htmlElement('dl', 'chart-summary');
  summary.append(summaryRow('Максимум', 'max'), summaryRow('Минимум', 'min'), summaryRow('Изменение', 'change'));
  const actions = htmlElement('div', 'chart-actions');
  const close = htmlElement('button', 'btn btn-secondary chart-close', 'Закрыть');
  close.type = 'button';
  actions.append(close);
  content.append(title, period, plot, readout, legend, summary, actions);
  modal.append(content);
  document.body.append(modal);

  close.addEventListener('click', () => modal.close());
  closeOnBackdropClick(modal);
  modal.addEventListener('close', () => {
    chart.opening += 1;
  });
  plot.addEventListener('keydown', onChartKey);
  plot.addEventListener('pointermove', onChartPointer);
  plot.addEventListener('click', onChartPointer);
  return modal;
}

// The dialog says what it is waiting for or what went wrong in place of the drawing.
function showChartState(kind, text) {
  chart.modal.dataset.state = kind;
  chartPart('state').textContent = text;
  if (kind !== 'drawn') {
    chartPart('svg').replaceChildren();
    chartPart('readout').textContent = '';
    for (const key of ['max', 'min', 'change']) {
      chartPart(key).textContent = '';
    }
    chart.series = null;
    chart.scale = null;
    chart.active = -1;
  }
}

function setActiveDay(index) {
  const { series, scale } = chart;
  if (!series) {
    return;
  }
  chart.active = Math.max(0, Math.min(index, series.days.length - 1));
  const day = series.days[chart.active];
  const cursor = chartPart('cursor');
  const x = round2(scale.x(day.date) + scale.dayWidth / 2);
  const y = scale.y(day.rate);
  cursor.classList.remove('hidden');
  const line = cursor.querySelector('line');
  line.setAttribute('x1', x);
  line.setAttribute('x2', x);
  const dot = cursor.querySelector('circle');
  dot.setAttribute('cx', x);
  dot.setAttribute('cy', y);
  const text = dayText(series, day);
  if (chartPart('readout').textContent !== text) {
    chartPart('readout').textContent = text;
  }
}

function onChartKey(event) {
  if (!chart.series) {
    return;
  }
  const last = chart.series.days.length - 1;
  const target = { ArrowLeft: chart.active - 1, ArrowRight: chart.active + 1, Home: 0, End: last }[event.key];
  if (target === undefined) {
    return;
  }
  event.preventDefault();
  setActiveDay(target);
}

// The day whose column is under the pointer; beside the plotted days, the nearest of them.
function onChartPointer(event) {
  if (!chart.series) {
    return;
  }
  const box = chartPart('svg').getBoundingClientRect();
  if (!(box.width > 0)) {
    return;
  }
  const x = ((event.clientX - box.left) / box.width) * CHART_VIEW.width;
  const { series, scale } = chart;
  const column = Math.floor((x - CHART_VIEW.left) / scale.dayWidth);
  const firstColumn = Math.round((scale.x(series.days[0].date) - CHART_VIEW.left) / scale.dayWidth);
  setActiveDay(column - firstColumn);
}

function showChart(answer, period, marks) {
  const series = chartSeries(answer);
  if (series === null) {
    showChartState('empty', 'За этот период у ЦБ РФ нет курсов');
    return;
  }
  showChartState('drawn', '');
  chart.series = series;
  chart.scale = drawChart(chartPart('svg'), series, period, marks);
  const nominal = perNominalText(series.nominal, textOf(answer.currency) || '');
  chartPart('period').textContent = `${period.from} — ${period.to}${nominal === '' ? '' : `, курс${nominal}`}`;
  chartPart('max').textContent = `${rateText(series, series.max.rate)} · ${series.max.date}`;
  chartPart('min').textContent = `${rateText(series, series.min.rate)} · ${series.min.date}`;
  const change = chartPart('change');
  change.textContent = changeText(series);
  const direction = series.change.units === 0n ? 'equal' : series.change.units > 0n ? 'up' : 'down';
  change.className = `chart-summary-value chart-change compare-${direction}`;
  setActiveDay(series.days.length - 1);
}

function fillLegend(marks) {
  const items = chartPart('legend').children;
  const [date, ref] = [items[0], items[1]];
  date.querySelector('.chart-legend-text').textContent = `Дата курса ${marks[0].date}`;
  ref.classList.toggle('hidden', marks.length < 2);
  if (marks.length > 1) {
    ref.querySelector('.chart-legend-text').textContent = `Реф. дата ${marks[1].date}`;
  }
}

async function openChart() {
  const rateDate = readValidDate('date-input');
  if (rateDate === null) {
    showError('Введите корректную дату в формате ДД.ММ.ГГГГ');
    return;
  }
  const currency = selectedCurrency();
  if (currency === '') {
    showError('Выберите валюту');
    return;
  }
  const refDate = readValidDate('ref-date-input');
  const period = chartPeriod(rateDate, refDate);
  const marks = [{ date: rateDate, className: 'chart-mark-date' }];
  if (refDate !== null && refDate !== rateDate) {
    marks.push({ date: refDate, className: 'chart-mark-ref' });
  }

  // The request goes out first: the service answers while the dialog is laid out and painted.
  const request = (async () => {
    if (!appInstance || typeof appInstance.GetHistory !== 'function') {
      throw new Error('the program offers no GetHistory');
    }
    return appInstance.GetHistory(currency, period.from, period.to);
  })();
  if (!chart.modal) {
    chart.modal = buildChartModal();
  }
  chart.opening += 1;
  const opening = chart.opening;
  chartPart('title').textContent = `График курса ${currency}`;
  chartPart('period').textContent = `${period.from} — ${period.to}`;
  fillLegend(marks);
  showChartState('loading', 'Загрузка…');
  openModal(chart.modal, chart.control);
  chartPart('plot').focus();

  let answer;
  try {
    answer = await request;
  } catch (err) {
    console.warn('History error:', err);
    answer = { success: false, error: 'Не удалось получить курсы за период' };
  }
  // Closed, or opened again for another period, while the answer was on its way.
  if (opening !== chart.opening || !chart.modal.open) {
    return;
  }
  if (answer && answer.success) {
    showChart(answer, period, marks);
  } else {
    const error = answer && typeof answer.error === 'string' && answer.error !== '' ? answer.error : 'Не удалось получить курсы за период';
    showChartState('error', error);
  }
}

// The first layout of the dialog's text in each of its sizes and weights matches fonts, which
// costs tens of milliseconds where the system lacks the first families of the page's font
// stack (each is looked up for every size and weight). The dialog is therefore built and laid
// out once, hidden and with text in every style, when the page has been idle a while; it is
// never painted, and the first opening no longer waits for it.
const CHART_PREPARE_DELAY_MS = 2000;

function prepareChart() {
  if (chart.modal) {
    return;
  }
  chart.modal = buildChartModal();
  const modal = chart.modal;
  modal.classList.add('chart-measuring');
  modal.dataset.state = 'drawn';
  const texts = [...['title', 'period', 'state', 'readout', 'max', 'min', 'change'].map(chartPart),
    ...chartPart('legend').querySelectorAll('.chart-legend-text')];
  const sample = 'Курс 01.01.2000 — 31.12.2000 · 100,0000 ₽ (+1,5 %) …';
  for (const text of texts) {
    text.textContent = sample;
  }
  chartPart('svg').replaceChildren(
    svgElement('text', { class: 'chart-level chart-level-max-label', x: 0, y: 10 }, sample),
    svgElement('text', { class: 'chart-axis-label', x: 0, y: 20 }, sample));
  modal.getBoundingClientRect();
  for (const text of texts) {
    text.textContent = '';
  }
  chartPart('svg').replaceChildren();
  modal.classList.remove('chart-measuring');
  delete modal.dataset.state;
}

function initChartButton() {
  const control = byId('chart-btn');
  if (!control) {
    return;
  }
  chart.control = control;
  control.addEventListener('click', () => openChart());
  const whenIdle = typeof window.requestIdleCallback === 'function'
    ? (callback) => window.requestIdleCallback(callback, { timeout: CHART_PREPARE_DELAY_MS })
    : (callback) => callback();
  setTimeout(() => whenIdle(prepareChart), CHART_PREPARE_DELAY_MS);
}
