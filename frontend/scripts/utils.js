/*
 * Input and formatting helpers of the page: the date text "ДД.ММ.ГГГГ" and the keystroke rule
 * of the date fields, amounts written in any common way (to 15 significant digits, which a
 * float keeps exactly), Russian number formatting, the wording of the two comparisons with the
 * reference date, and copying to the clipboard.
 *
 * First of the page's four plain scripts; the later ones call these globals. Apart from
 * copyToClipboard and the clock read by isFutureDate nothing here has side effects or state.
 * All calendar arithmetic is in local time.
 */
'use strict';

// Works for dates from any window (the page's own and, in tests, the runner's).
function isValidDateObject(value) {
  return Object.prototype.toString.call(value) === '[object Date]' && !Number.isNaN(value.getTime());
}

function localMidnight(date) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

function debounce(fn, wait) {
  let timer = null;
  return function debounced(...args) {
    if (timer !== null) {
      clearTimeout(timer);
    }
    timer = setTimeout(() => {
      timer = null;
      fn.apply(this, args);
    }, wait);
  };
}

// ---------- dates ----------

function formatDate(date) {
  if (!isValidDateObject(date)) {
    return '';
  }
  const day = String(date.getDate()).padStart(2, '0');
  const month = String(date.getMonth() + 1).padStart(2, '0');
  return `${day}.${month}.${date.getFullYear()}`;
}

function parseDate(text) {
  if (typeof text !== 'string' || text.length !== 10) {
    return null;
  }
  const parts = text.split('.');
  if (parts.length !== 3 || !parts.every((part) => /^[0-9]+$/.test(part))) {
    return null;
  }
  const [day, month, year] = parts.map(Number);
  const date = new Date(year, month - 1, day);
  // Reading the parts back refuses days that do not exist (31.04, 29.02 of a common year,
  // day or month 0) and years below 100, which Date maps onto 19xx.
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) {
    return null;
  }
  return date;
}

function isValidDateFormat(text) {
  return typeof text === 'string' && /^[0-9]{2}\.[0-9]{2}\.[0-9]{4}$/.test(text) && parseDate(text) !== null;
}

function autoFormatDate(text) {
  const digits = String(text ?? '').replace(/[^0-9]/g, '').slice(0, 8);
  if (digits.length <= 2) {
    return digits;
  }
  if (digits.length <= 4) {
    return `${digits.slice(0, 2)}.${digits.slice(2)}`;
  }
  return `${digits.slice(0, 2)}.${digits.slice(2, 4)}.${digits.slice(4)}`;
}

function countDateDigits(text) {
  return text.replace(/[^0-9]/g, '').length;
}

// Whether a typed character may go into a date field holding `currentText`, with the
// selection [selectionStart, selectionEnd). Each digit is judged only against the digit in
// front of it, by its place in DDMMYYYY; typed years are 19xx or 20xx.
function isValidDateChar(currentText, char, selectionStart, selectionEnd = selectionStart) {
  if (typeof char !== 'string' || !/^[0-9]$/.test(char)) {
    return false;
  }
  let text = String(currentText ?? '');
  const clamp = (n, fallback) => (Number.isInteger(n) ? Math.min(Math.max(n, 0), text.length) : fallback);
  const start = clamp(selectionStart, text.length);
  const end = clamp(selectionEnd, start);
  if (end > start) {
    text = text.slice(0, start) + text.slice(end);
  }
  if (countDateDigits(text) >= 8) {
    return false;
  }
  const before = text.slice(0, start).replace(/[^0-9]/g, '');
  const position = before.length;
  const previous = before.slice(-1);
  const digit = Number(char);
  switch (position) {
    case 0:
      return digit <= 3;
    case 1:
      return previous === '3' ? digit <= 1 : true;
    case 2:
      return digit <= 1;
    case 3:
      return previous === '1' ? digit <= 2 : true;
    case 4:
      return digit === 1 || digit === 2;
    case 5:
      if (previous === '1') {
        return digit === 9;
      }
      if (previous === '2') {
        return digit === 0;
      }
      return false;
    default:
      return true;
  }
}

function isWeekend(date) {
  if (!isValidDateObject(date)) {
    return false;
  }
  const weekday = date.getDay();
  return weekday === 0 || weekday === 6;
}

function isFutureDate(date) {
  if (!isValidDateObject(date)) {
    return false;
  }
  return localMidnight(date).getTime() > localMidnight(new Date()).getTime();
}

function getFirstDayOfMonth(date) {
  return new Date(date.getFullYear(), date.getMonth(), 1);
}

function getLastDayOfMonth(date) {
  return new Date(date.getFullYear(), date.getMonth() + 1, 0);
}

function addMonths(date, months) {
  return new Date(date.getFullYear(), date.getMonth() + months, date.getDate());
}

// ---------- numbers ----------

const russianNumberFormats = new Map();

function formatNumber(value, decimals = 2) {
  if (typeof value !== 'number' || !Number.isFinite(value)) {
    return '0';
  }
  let format = russianNumberFormats.get(decimals);
  if (format === undefined) {
    format = new Intl.NumberFormat('ru-RU', {
      minimumFractionDigits: decimals,
      maximumFractionDigits: decimals,
    });
    russianNumberFormats.set(decimals, format);
  }
  return format.format(value);
}

function escapeForRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function isValidGrouping(integerPart, separator) {
  if (typeof integerPart !== 'string') {
    return false;
  }
  if (!integerPart.includes(separator)) {
    return /^-?[0-9]+$/.test(integerPart);
  }
  const sep = escapeForRegExp(separator);
  return new RegExp(`^-?[0-9]{1,3}(?:${sep}[0-9]{3})+$`).test(integerPart);
}

// One kind of separator only: a lone one is a thousands separator in 1,000 (three digits
// after a group of one to three without a leading zero, with its sign: -1,000 is minus one
// thousand) and a decimal one otherwise; several must all be thousands separators.
function normaliseLoneSeparator(text, separator) {
  const count = text.split(separator).length - 1;
  if (count === 1) {
    const at = text.indexOf(separator);
    const head = text.slice(0, at);
    const tail = text.slice(at + 1);
    if (tail.length === 3 && /^-?[1-9][0-9]{0,2}$/.test(head)) {
      return head + tail;
    }
    return `${head}.${tail}`;
  }
  if (!isValidGrouping(text, separator)) {
    return null;
  }
  return text.split(separator).join('');
}

// The amount in the plain form "-123.45" (digits, maybe a point and more digits), or null when
// the text is not a number written in one of the accepted ways. White space anywhere is
// dropped, and one currency sign at the start or the end ("$1,234.56", "1 234,56 €"), as
// amounts are pasted from documents. The command line reads amounts by the same rules;
// testdata/amounts.json holds the cases both are tested on.
function normaliseAmount(text) {
  if (typeof text !== 'string' || text.trim() === '') {
    return null;
  }
  let cleaned = text.replace(/\s/g, '').replace(/^[$€₽]|[$€₽]$/, '');
  const lastPoint = cleaned.lastIndexOf('.');
  const lastComma = cleaned.lastIndexOf(',');

  if (lastPoint >= 0 && lastComma >= 0) {
    // Both kinds: the one that comes last is the decimal separator.
    if (lastPoint > lastComma) {
      if (!isValidGrouping(cleaned.slice(0, lastPoint), ',')) {
        return null;
      }
      cleaned = cleaned.replace(/,/g, '');
    } else {
      if (!isValidGrouping(cleaned.slice(0, lastComma), '.')) {
        return null;
      }
      cleaned = cleaned.replace(/\./g, '').replace(',', '.');
    }
  } else if (lastComma >= 0) {
    cleaned = normaliseLoneSeparator(cleaned, ',');
  } else if (lastPoint >= 0) {
    cleaned = normaliseLoneSeparator(cleaned, '.');
  }

  if (cleaned === null || !/^-?[0-9]+(?:\.[0-9]+)?$/.test(cleaned)) {
    return null;
  }
  return cleaned;
}

// A 64-bit float keeps any decimal of up to 15 significant digits exactly: its shortest text,
// which the program reads the amount back from, is then the very number typed. With more digits
// the float is some nearby number, and a kopeck can change (12345678901.234999999 would be
// converted as 12345678901.235).
const MAX_AMOUNT_DIGITS = 15;

// Significant digits run from the first non-zero digit to the last one, wherever the point is:
// leading zeros, trailing zeros and separators do not count.
function countSignificantDigits(text) {
  return String(text).replace(/[^0-9]/g, '').replace(/^0+/, '').replace(/0+$/, '').length;
}

// Whether the text is an amount written in an accepted way but with more significant digits than
// the program can take exactly; parseAmount refuses such text.
function hasTooManyAmountDigits(text) {
  const plain = normaliseAmount(text);
  return plain !== null && countSignificantDigits(plain) > MAX_AMOUNT_DIGITS;
}

function parseAmount(text) {
  const plain = normaliseAmount(text);
  if (plain === null || countSignificantDigits(plain) > MAX_AMOUNT_DIGITS) {
    return null;
  }
  const amount = Number(plain);
  return Number.isFinite(amount) && amount > 0 ? amount : null;
}

// ---------- comparisons ----------

function isPositiveFiniteNumber(value) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0;
}

// The bank publishes rates with four decimal places, so comparing whole units of 0.0001
// ruble gives an exact difference (80.5381 - 79.9012 is 0.6369, not 0.6368999999999971).
function compareRates(rate, refRate) {
  if (!isPositiveFiniteNumber(rate) || !isPositiveFiniteNumber(refRate)) {
    return null;
  }
  const units = Math.round(rate * 10000);
  const refUnits = Math.round(refRate * 10000);
  if (refUnits === 0) {
    // Below half a unit there is no percentage to give.
    return null;
  }
  let direction = 'equal';
  if (units > refUnits) {
    direction = 'up';
  } else if (units < refUnits) {
    direction = 'down';
  }
  const difference = Math.abs(units - refUnits);
  return { direction, diff: difference / 10000, percent: (difference / refUnits) * 100 };
}

function formatPercent(percent) {
  // A real difference never reads as 0,00%.
  if (percent > 0 && percent < 0.005) {
    return 'менее 0,01%';
  }
  return `${formatNumber(percent, 2)}%`;
}

function describeRateComparison(comparison) {
  if (!comparison) {
    return { className: 'compare-none', text: 'Сравнение недоступно', percent: '' };
  }
  if (comparison.direction === 'equal') {
    return { className: 'compare-equal', text: 'Совпадает с референсом', percent: '' };
  }
  const up = comparison.direction === 'up';
  return {
    className: up ? 'compare-up' : 'compare-down',
    text: `${up ? 'Выше' : 'Ниже'} референса на ${formatNumber(comparison.diff, 4)} ₽`,
    percent: formatPercent(comparison.percent),
  };
}

// The difference comes from the service exact to the kopeck, so it is compared with zero as is.
function describeAmountComparison(diffRUB, refAmountRUB) {
  if (typeof diffRUB !== 'number' || !Number.isFinite(diffRUB)) {
    return { className: 'compare-none', text: 'Сравнение с референсом недоступно' };
  }
  const refText = `${formatNumber(refAmountRUB, 2)} ₽`;
  if (diffRUB === 0) {
    return { className: 'compare-equal', text: `Совпадает с суммой по референсу (${refText})` };
  }
  const more = diffRUB > 0;
  return {
    className: more ? 'compare-up' : 'compare-down',
    text: `На ${formatNumber(Math.abs(diffRUB), 2)} ₽ ${more ? 'больше' : 'меньше'} референса (${refText})`,
  };
}

// ---------- clipboard ----------

async function copyToClipboard(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch (err) {
    // No clipboard interface, or it refused (it wants a recent user gesture): fall back on
    // the copy command below.
  }
  const buffer = document.createElement('textarea');
  buffer.value = text;
  buffer.setAttribute('readonly', '');
  buffer.setAttribute('aria-hidden', 'true');
  buffer.style.position = 'fixed';
  buffer.style.top = '0';
  buffer.style.left = '0';
  buffer.style.opacity = '0';
  document.body.appendChild(buffer);
  try {
    buffer.select();
    return document.execCommand('copy') === true;
  } catch (err) {
    return false;
  } finally {
    buffer.remove();
  }
}
