/*
 * The page's entry point and its behaviour: waiting for the service binding, the two date
 * fields with their rate previews and the comparison line, the currency switch with its list
 * of every currency the bank quotes, the conversion with its result card (dimmed while the
 * inputs ask for something else) and copy button, the dialogs' common behaviour and the About
 * dialog.
 *
 * Last of the page's five plain scripts. Service answers arrive as later callbacks, possibly
 * out of order: each rate preview counts its requests and applies only the answer to its
 * newest one, and a conversion compares a snapshot of the inputs before showing its answer.
 */
'use strict';

// The maker's contact lines and the release page of the About dialog. Change them here
// before a release; nothing else on the page repeats them.
const ABOUT_INFO = Object.freeze({
  maker: 'Команда Зентора',
  email: 'hello@zentora.example',
  siteURL: 'https://zentora.example/',
  releaseURL: 'https://zentora.example/releases/latest',
});

const BINDING_CHECK_INTERVAL_MS = 100;
const BINDING_CHECK_LIMIT = 50;
const RATE_DEBOUNCE_MS = 300;

// The service binding made by the window program (window.backend.App), or null until then.
let appInstance = null;
// The last accepted answer of each rate preview, or null: { rate, actualDate, currency } and
// the quote as the bank gives it, { quote, nominal } (rubles for `nominal` units).
const rateState = { main: null, ref: null };
let mainPreview = null;
let refPreview = null;
let appStarted = false;

function byId(id) {
  return document.getElementById(id);
}

function selectedCurrency() {
  const option = document.querySelector('input[name="currency"]:checked');
  return option ? option.value : '';
}

function todayText() {
  return formatDate(new Date());
}

// ---------- start-up ----------

function findServiceBinding() {
  const backend = window.backend;
  const app = backend ? backend.App : null;
  if (app && typeof app.Convert === 'function' && typeof app.GetRate === 'function') {
    return app;
  }
  return null;
}

function startApp(app) {
  appInstance = app;
  mainPreview = createRatePreview({
    inputId: 'date-input',
    boxId: 'rate-preview',
    valueId: 'rate-value',
    stateKey: 'main',
    dateLabel: '',
    labelId: 'rate-label',
    label: 'Курс',
  });
  refPreview = createRatePreview({
    inputId: 'ref-date-input',
    boxId: 'ref-rate-preview',
    valueId: 'ref-rate-value',
    stateKey: 'ref',
    dateLabel: 'референсную дату ',
    labelId: 'ref-rate-label',
    label: 'Реф. курс',
  });
  initCalendar();
  initDateInput();
  initReferenceInput();
  initCurrencySelection();
  initCurrencyPicker();
  initAmountInput();
  initConvertButton();
  initCopyButton();
  initOutdatedResult();
  initAboutButton();
  initChartButton();
  showInfo('Готов к работе', 2000);
}

// The window program defines the binding before the page's scripts run; the checks cover a
// program that is still starting up.
function initApp() {
  if (appStarted) {
    return;
  }
  appStarted = true;
  const first = findServiceBinding();
  if (first) {
    startApp(first);
    return;
  }
  let checks = 0;
  const check = () => {
    checks += 1;
    const app = findServiceBinding();
    if (app) {
      startApp(app);
      return;
    }
    if (checks >= BINDING_CHECK_LIMIT) {
      console.error(`Service binding not available after ${checks * BINDING_CHECK_INTERVAL_MS} ms`);
      showError('Ошибка инициализации приложения. Перезапустите программу.');
      return;
    }
    setTimeout(check, BINDING_CHECK_INTERVAL_MS);
  };
  setTimeout(check, BINDING_CHECK_INTERVAL_MS);
}

// ---------- date fields ----------

// Keys that edit or move without typing a character.
const DATE_FIELD_FREE_KEYS = new Set([
  'Backspace', 'Delete', 'Tab', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown',
  'Home', 'End', 'Enter', 'Escape',
]);

function countDigits(text) {
  return text.replace(/[^0-9]/g, '').length;
}

// The position just behind the count-th digit of the text (0 for none).
function positionAfterDigits(text, count) {
  if (count <= 0) {
    return 0;
  }
  let seen = 0;
  for (let i = 0; i < text.length; i += 1) {
    if (text[i] >= '0' && text[i] <= '9') {
      seen += 1;
      if (seen === count) {
        return i + 1;
      }
    }
  }
  return text.length;
}

// Puts the points in. The caret stays behind the same number of digits as before: typing at
// the end keeps it behind the new digit when a point goes in front of that digit, and
// Backspace keeps moving towards the start when it removes a point that comes straight back.
// After a forward deletion the caret goes on past a point, where the deleted digit was, so
// that Delete keeps deleting towards the end.
function reformatDateField(field, forward) {
  const text = field.value;
  const digits = countDigits(text);
  let formatted = text;
  if (!text.includes('.') || (digits >= 1 && digits <= 8)) {
    formatted = autoFormatDate(text);
  }
  if (formatted === text) {
    return;
  }
  const caret = typeof field.selectionStart === 'number' ? field.selectionStart : text.length;
  const digitsBefore = countDigits(text.slice(0, caret));
  field.value = formatted;
  let position = Math.min(positionAfterDigits(formatted, digitsBefore), formatted.length);
  if (forward && formatted[position] === '.') {
    position += 1;
  }
  field.setSelectionRange(position, position);
}

// Delete in front of a point would remove the point, which the re-formatting puts straight
// back, and nothing would change; it removes the digit behind the point instead.
function skipPointOnDelete(field) {
  const start = field.selectionStart;
  if (typeof start !== 'number' || start !== field.selectionEnd) {
    return;
  }
  const text = field.value;
  if (text[start] === '.' && /[0-9]/.test(text[start + 1] || '')) {
    field.setSelectionRange(start + 1, start + 1);
  }
}

function bindDateInput(field, { onValid, onInvalid }) {
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Delete' && !event.ctrlKey && !event.metaKey && !event.shiftKey && !event.altKey) {
      skipPointOnDelete(field);
    }
    if (event.ctrlKey || event.metaKey || DATE_FIELD_FREE_KEYS.has(event.key)) {
      return;
    }
    if (typeof event.key !== 'string' || [...event.key].length !== 1) {
      return;
    }
    const start = typeof field.selectionStart === 'number' ? field.selectionStart : 0;
    const end = typeof field.selectionEnd === 'number' ? field.selectionEnd : start;
    if (!isValidDateChar(field.value, event.key, start, end)) {
      event.preventDefault();
    }
  });

  field.addEventListener('paste', (event) => {
    event.preventDefault();
    const data = event.clipboardData;
    const pasted = data ? data.getData('text/plain') || data.getData('text') : '';
    const digits = String(pasted || '').replace(/[^0-9]/g, '').slice(0, 8);
    if (digits === '') {
      return;
    }
    writeDateField(field, autoFormatDate(digits));
    const end = field.value.length;
    field.setSelectionRange(end, end);
  });

  field.addEventListener('input', (event) => {
    reformatDateField(field, event.inputType === 'deleteContentForward');
    const text = field.value.trim();
    if (text === '' || !isValidDateFormat(text)) {
      // An incomplete date silences the rate without a message.
      if (text.length === 10) {
        showError('Неверная дата. Используйте формат ДД.ММ.ГГГГ');
      }
      onInvalid();
      return;
    }
    const date = parseDate(text);
    if (isFutureDate(date)) {
      showError('Дата не может быть в будущем');
      onInvalid();
      return;
    }
    onValid(text, date);
    // An error about one field stays until that field is right too.
    if (datesAreValid()) {
      clearStatus();
    }
  });

  // A new date can be typed over the old one from its first digit. A click that focuses the
  // field would put the caret where the pointer is, so its release selects the text again.
  let focusedByPointer = false;
  field.addEventListener('focus', () => field.select());
  field.addEventListener('mousedown', () => {
    focusedByPointer = document.activeElement !== field;
  });
  field.addEventListener('mouseup', (event) => {
    if (focusedByPointer) {
      event.preventDefault();
      field.select();
    }
    focusedByPointer = false;
  });
}

function readValidDate(id) {
  const field = byId(id);
  if (!field) {
    return null;
  }
  const text = field.value.trim();
  if (!isValidDateFormat(text) || isFutureDate(parseDate(text))) {
    return null;
  }
  return text;
}

function datesAreValid() {
  if (readValidDate('date-input') === null) {
    return false;
  }
  const refField = byId('ref-date-input');
  return !refField || refField.value.trim() === '' || readValidDate('ref-date-input') !== null;
}

function initDateInput() {
  const field = byId('date-input');
  if (!field) {
    console.error('Rate date field not found');
    return;
  }
  const today = localMidnight(new Date());
  field.value = formatDate(today);
  setCalendarDate(today);
  bindDateInput(field, {
    onValid: (text, date) => {
      setCalendarDate(date);
      mainPreview.request();
      checkListedCurrency(text);
    },
    onInvalid: () => mainPreview.invalidate(),
  });
  const todayButton = byId('today-btn');
  if (todayButton) {
    todayButton.addEventListener('click', () => writeDateField(field, todayText()));
  }
  mainPreview.request();
}

function initReferenceInput() {
  const field = byId('ref-date-input');
  if (!field) {
    console.error('Reference date field not found');
    return;
  }
  bindDateInput(field, {
    onValid: (text, date) => {
      setCalendarReference(date);
      refPreview.request();
    },
    onInvalid: () => {
      setCalendarReference(null);
      refPreview.invalidate();
    },
  });
  const makeTodayReference = () => writeDateField(field, todayText());
  const todayButton = byId('ref-today-btn');
  if (todayButton) {
    todayButton.addEventListener('click', makeTodayReference);
  }
  makeTodayReference();
}

// ---------- rate previews ----------

function createRatePreview(config) {
  // Grows with every request and invalidation, at once rather than after the wait, so that
  // an answer still under way for an earlier date or currency is outdated from that moment.
  let counter = 0;
  let pending = false;

  function setPending(value) {
    pending = value;
    const box = byId(config.boxId);
    if (box) {
      box.classList.toggle('loading', value);
    }
    renderComparison();
  }

  // The label names the nominal of the value shown («Курс за 100 JPY»): the bank quotes
  // some currencies for 10, 100 or more units.
  function show(text, tooltip, perNominal = '') {
    const value = byId(config.valueId);
    if (value) {
      value.textContent = text;
    }
    const box = byId(config.boxId);
    if (box) {
      box.title = tooltip;
    }
    const label = byId(config.labelId);
    if (label) {
      label.textContent = `${config.label}${perNominal}`;
      label.title = perNominal === '' ? '' : label.textContent;
    }
  }

  function forget() {
    rateState[config.stateKey] = null;
  }

  async function fetchRate(requestId) {
    const date = readValidDate(config.inputId);
    const currency = selectedCurrency();
    if (requestId !== counter) {
      return;
    }
    if (date === null || currency === '' || !appInstance) {
      forget();
      show('…', '');
      setPending(false);
      return;
    }
    let answer;
    try {
      answer = await appInstance.GetRate(currency, date);
    } catch (err) {
      if (requestId !== counter) {
        return;
      }
      forget();
      show('н/д', 'Не удалось получить курс');
      console.warn('Rate preview error:', err);
      setPending(false);
      return;
    }
    // A newer request owns the preview: nothing is shown, stored or cleared.
    if (requestId !== counter) {
      return;
    }
    if (answer && answer.success) {
      const actualDate = typeof answer.actualDate === 'string' ? answer.actualDate : '';
      const { quote, nominal } = quoteOf(answer.rate, answer.nominal, answer.value);
      rateState[config.stateKey] = { rate: answer.rate, actualDate, currency, quote, nominal };
      const perNominal = perNominalText(nominal, currency);
      const tooltip = actualDate !== '' && actualDate !== date
        ? `Курс ЦБ за ${actualDate}${perNominal}: на ${config.dateLabel}${date} курс не устанавливался`
        : `Курс ЦБ на ${config.dateLabel}${date}${perNominal}`;
      show(`${formatNumber(quote, 4)} ₽`, tooltip, perNominal);
    } else {
      const error = answer && typeof answer.error === 'string' ? answer.error : '';
      forget();
      show('н/д', error);
      console.warn('Rate preview error:', error);
    }
    setPending(false);
  }

  const fetchLater = debounce(fetchRate, RATE_DEBOUNCE_MS);

  return {
    request() {
      counter += 1;
      setPending(true);
      fetchLater(counter);
    },
    invalidate() {
      counter += 1;
      forget();
      show('…', '');
      setPending(false);
    },
    isPending() {
      return pending;
    },
  };
}

function renderComparison() {
  const line = byId('ref-compare');
  if (!line) {
    return;
  }
  const busy = (mainPreview !== null && mainPreview.isPending()) || (refPreview !== null && refPreview.isPending());
  if (busy) {
    // The text so far was right for the previous pair of rates; it stays, dimmed.
    line.classList.add('loading');
    line.setAttribute('aria-busy', 'true');
    return;
  }
  line.classList.remove('loading');
  line.setAttribute('aria-busy', 'false');

  const { main, ref } = rateState;
  const comparable = main !== null && ref !== null && main.currency === ref.currency;
  let comparison = null;
  if (comparable) {
    // The quotes as shown; should the bank have changed the nominal between the two days,
    // both are taken for the rate date's nominal.
    comparison = main.nominal === ref.nominal
      ? compareRates(main.quote, ref.quote)
      : compareRates(main.rate * main.nominal, ref.rate * main.nominal);
  }
  const view = describeRateComparison(comparison);
  line.className = `compare ${view.className}`;
  const text = byId('ref-compare-text');
  if (text) {
    text.textContent = view.text;
  }
  const percent = byId('ref-compare-pct');
  if (percent) {
    percent.textContent = view.percent;
  }
  const percentWrap = byId('ref-compare-pct-wrap');
  if (percentWrap) {
    percentWrap.classList.toggle('hidden', view.percent === '');
  }
}

// ---------- currency and amount ----------

// The two currencies of the switch, with their signs; every other one is written by its code.
const SWITCH_SIGNS = Object.freeze({ USD: '$', EUR: '€' });

function isSwitchCurrency(code) {
  return Object.hasOwn(SWITCH_SIGNS, code);
}

// A quote as the bank publishes it: `value` ("63,8808") is rubles for `nominal` units, and
// `rate` rubles for one. The dollar and the euro come without them: one unit, `rate`.
function quoteOf(rate, nominal, value) {
  const units = Number.isInteger(nominal) && nominal > 0 ? nominal : 1;
  const published = typeof value === 'string' && /^[0-9]+(,[0-9]+)?$/.test(value.trim())
    ? Number(value.trim().replace(',', '.'))
    : NaN;
  if (Number.isFinite(published) && published > 0) {
    return { quote: published, nominal: units };
  }
  return { quote: typeof rate === 'number' ? rate * units : rate, nominal: units };
}

// " за 100 JPY" after a quote for more than one unit, nothing after one for a single unit.
function perNominalText(nominal, code) {
  return nominal > 1 ? ` за ${formatNumber(nominal, 0)} ${code}` : '';
}

function updateAmountSuffix() {
  const suffix = byId('amount-suffix');
  if (!suffix) {
    return;
  }
  const currency = selectedCurrency();
  const byCode = currency !== '' && !isSwitchCurrency(currency);
  suffix.textContent = byCode ? currency : SWITCH_SIGNS[currency] || '$';
  if (suffix.parentElement) {
    suffix.parentElement.classList.toggle('amount-field-code', byCode);
  }
}

// The option of the switch that a currency the new rate date does not list gives way to:
// the one of the two the user had last.
let switchFallback = null;

function initCurrencySelection() {
  switchFallback = byId('currency-usd');
  for (const option of document.querySelectorAll('input[name="currency"]')) {
    option.addEventListener('change', () => {
      if (option.value === '') {
        // The third option before any currency was picked: the list decides.
        openCurrencyPicker();
        return;
      }
      if (isSwitchCurrency(option.value)) {
        switchFallback = option;
      }
      updateAmountSuffix();
      mainPreview.request();
      refPreview.request();
    });
  }
  updateAmountSuffix();
}

// ---------- every currency the bank lists ----------

const OTHER_OPTION_TEXT = 'Другая';
const OTHER_OPTION_NAME = 'Другая валюта: выбрать из списка';
const PICKER_MAX_HEIGHT = 420;

// The bank's list for each date asked for: the call's promise, kept while it is under way
// and once it has succeeded, so that one date is asked for once.
const currencyLists = new Map();

function isListedCurrency(entry) {
  return entry !== null && typeof entry === 'object' && typeof entry.code === 'string' &&
    /^[A-Z]{3}$/.test(entry.code) && typeof entry.name === 'string';
}

// Resolves with { success, date, currencies, error }; the call's own failure becomes an
// unsuccessful answer with the message to show.
function currencyListFor(date) {
  let list = currencyLists.get(date);
  if (list) {
    return list;
  }
  let call;
  try {
    if (!appInstance || typeof appInstance.GetCurrencies !== 'function') {
      throw new Error('the program offers no GetCurrencies');
    }
    call = Promise.resolve(appInstance.GetCurrencies(date));
  } catch (err) {
    call = Promise.reject(err);
  }
  list = call
    .then((answer) => {
      if (!answer || !answer.success || !Array.isArray(answer.currencies)) {
        const error = answer && typeof answer.error === 'string' && answer.error !== ''
          ? answer.error
          : 'Не удалось получить список валют';
        return { success: false, date, currencies: [], error };
      }
      return {
        success: true,
        date: typeof answer.date === 'string' && answer.date !== '' ? answer.date : date,
        currencies: answer.currencies.filter(isListedCurrency),
        error: '',
      };
    })
    .catch((err) => {
      console.warn('Currency list error:', err);
      return { success: false, date, currencies: [], error: 'Не удалось получить список валют' };
    })
    .then((result) => {
      if (!result.success) {
        currencyLists.delete(date); // a later look asks the bank again
      }
      return result;
    });
  currencyLists.set(date, list);
  return list;
}

// Case and ё/е do not matter when looking for a currency.
function foldForSearch(text) {
  return text.toLocaleLowerCase('ru').replace(/ё/g, 'е');
}

// The currencies whose code or name holds the query: those whose code matches first, then
// those with a word of the name starting with it, then the rest, each in the bank's order.
function filterCurrencies(currencies, query) {
  const q = foldForSearch(query.trim());
  if (q === '') {
    return currencies.slice();
  }
  const ranked = [];
  currencies.forEach((entry, index) => {
    const code = foldForSearch(entry.code);
    const name = foldForSearch(entry.name);
    let rank = -1;
    if (code === q) {
      rank = 0;
    } else if (code.startsWith(q)) {
      rank = 1;
    } else if (name.split(/[\s-]+/).some((word) => word.startsWith(q))) {
      rank = 2;
    } else if (name.includes(q)) {
      rank = 3;
    }
    if (rank >= 0) {
      ranked.push({ entry, rank, index });
    }
  });
  ranked.sort((a, b) => a.rank - b.rank || a.index - b.index);
  return ranked.map((r) => r.entry);
}

// The list under the switch: its state while open.
const picker = {
  open: false,
  load: 0, // grows with every load and close, so that a late list is dropped
  currencies: [],
  shown: [],
  active: -1,
};

function pickerElements() {
  return {
    panel: byId('currency-picker'),
    title: byId('currency-picker-title'),
    search: byId('currency-search'),
    list: byId('currency-list'),
    note: byId('currency-list-note'),
    other: byId('currency-other'),
  };
}

function setPickerNote(text) {
  const { note } = pickerElements();
  note.textContent = text;
  note.classList.toggle('hidden', text === '');
}

function setActiveOption(index) {
  const { search, list } = pickerElements();
  const items = list.children;
  picker.active = items.length === 0 ? -1 : Math.max(0, Math.min(index, items.length - 1));
  for (let i = 0; i < items.length; i += 1) {
    const active = i === picker.active;
    items[i].classList.toggle('active', active);
    items[i].setAttribute('aria-selected', active ? 'true' : 'false');
  }
  const item = picker.active >= 0 ? items[picker.active] : null;
  if (item) {
    search.setAttribute('aria-activedescendant', item.id);
    if (typeof item.scrollIntoView === 'function') {
      item.scrollIntoView({ block: 'nearest' });
    }
  } else {
    search.removeAttribute('aria-activedescendant');
  }
}

function renderCurrencyList() {
  const { search, list } = pickerElements();
  picker.shown = filterCurrencies(picker.currencies, search.value);
  const current = selectedCurrency();
  list.replaceChildren(...picker.shown.map((entry) => {
    const item = document.createElement('li');
    item.id = `currency-option-${entry.code}`;
    item.className = entry.code === current ? 'currency-option current' : 'currency-option';
    item.setAttribute('role', 'option');
    item.dataset.code = entry.code;
    item.title = entry.name; // a long name is cut to the panel's width
    const code = document.createElement('span');
    code.className = 'currency-code';
    code.textContent = entry.code;
    const name = document.createElement('span');
    name.className = 'currency-name';
    name.textContent = entry.name;
    item.append(code, name);
    return item;
  }));
  if (picker.currencies.length > 0) {
    setPickerNote(picker.shown.length === 0 ? 'Ничего не найдено' : '');
  }
  const currentIndex = picker.shown.findIndex((entry) => entry.code === current);
  setActiveOption(search.value.trim() === '' && currentIndex >= 0 ? currentIndex : 0);
}

async function loadCurrencyList(date) {
  const { title } = pickerElements();
  picker.load += 1;
  const load = picker.load;
  picker.currencies = [];
  title.textContent = `Валюты ЦБ РФ на ${date}`;
  renderCurrencyList();
  setPickerNote('Загрузка списка…');
  const answer = await currencyListFor(date);
  if (load !== picker.load) {
    return;
  }
  if (!answer.success) {
    setPickerNote('Список валют недоступен');
    showError(answer.error);
    return;
  }
  title.textContent = `Валюты ЦБ РФ на ${answer.date}`;
  picker.currencies = answer.currencies;
  renderCurrencyList();
  if (picker.currencies.length === 0) {
    setPickerNote('В списке ЦБ РФ на эту дату нет валют');
  }
}

// The panel takes the room below the switch down to the window's bottom edge, at most its
// own height, so that on a low screen the list scrolls inside rather than off the page.
function placeCurrencyPicker() {
  const { panel } = pickerElements();
  const segmented = document.querySelector('.segmented');
  if (segmented) {
    panel.style.top = `${segmented.offsetTop + segmented.offsetHeight + 4}px`;
  }
  const room = window.innerHeight - panel.getBoundingClientRect().top - 8;
  panel.style.maxHeight = `${Math.max(120, Math.min(PICKER_MAX_HEIGHT, room))}px`;
}

function openCurrencyPicker() {
  if (picker.open) {
    return;
  }
  const { panel, search } = pickerElements();
  picker.open = true;
  panel.classList.remove('hidden');
  search.value = '';
  search.setAttribute('aria-expanded', 'true');
  placeCurrencyPicker();
  search.focus();
  // A click on the option's label focuses the radio once the click is over; the search
  // field takes the focus back then.
  setTimeout(() => {
    if (picker.open && document.activeElement !== search) {
      search.focus();
    }
  }, 0);
  loadCurrencyList(readValidDate('date-input') || todayText());
}

// Closing without a pick leaves the currency as it was; the third option, checked on the way
// to the list before anything was picked from it, gives the choice back to the switch.
function closeCurrencyPicker({ refocus }) {
  if (!picker.open) {
    return;
  }
  const { panel, search, other } = pickerElements();
  picker.open = false;
  picker.load += 1;
  panel.classList.add('hidden');
  search.setAttribute('aria-expanded', 'false');
  search.removeAttribute('aria-activedescendant');
  if (other.checked && other.value === '') {
    selectCurrencyOption(switchFallback);
  }
  if (refocus) {
    (other.checked || !switchFallback ? other : switchFallback).focus();
  }
}

function setOtherOption(entry) {
  const { other } = pickerElements();
  const text = byId('currency-other-text');
  other.value = entry ? entry.code : '';
  other.setAttribute('aria-label', entry ? `Другая валюта: ${entry.code}, ${entry.name}` : OTHER_OPTION_NAME);
  if (text) {
    text.textContent = entry ? entry.code : OTHER_OPTION_TEXT;
    text.parentElement.title = entry ? entry.name : '';
  }
}

// Checks an option as a click would: whatever listens for a change of currency hears it.
function selectCurrencyOption(option) {
  if (!option) {
    return;
  }
  option.checked = true;
  option.dispatchEvent(new Event('change', { bubbles: true }));
}

// The dollar and the euro picked from the list are the switch's own options.
function pickCurrency(entry) {
  const { other } = pickerElements();
  const target = isSwitchCurrency(entry.code) ? byId(entry.code === 'EUR' ? 'currency-eur' : 'currency-usd') : other;
  const unchanged = target.checked && target.value === entry.code;
  if (target === other) {
    setOtherOption(entry);
  }
  // Checked before the list closes, so that closing does not give the choice back.
  target.checked = true;
  closeCurrencyPicker({ refocus: false });
  if (!unchanged) {
    target.dispatchEvent(new Event('change', { bubbles: true }));
  }
  target.focus();
}

function initCurrencyPicker() {
  const { panel, search, list, other } = pickerElements();
  if (!panel || !search || !list || !other) {
    console.error('Currency list not found');
    return;
  }
  setOtherOption(null);
  // Space and a click on the option (its label passes the click on) open the list, also
  // when the option is checked already: that is how another currency is picked. A second
  // click closes it.
  other.addEventListener('click', () => {
    if (picker.open) {
      closeCurrencyPicker({ refocus: true });
    } else {
      openCurrencyPicker();
    }
  });
  other.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || (event.key === 'ArrowDown' && event.altKey)) {
      event.preventDefault();
      openCurrencyPicker();
    }
  });
  search.addEventListener('input', () => renderCurrencyList());
  search.addEventListener('keydown', (event) => {
    const step = { ArrowDown: 1, ArrowUp: -1, PageDown: 8, PageUp: -8 }[event.key];
    if (step !== undefined) {
      event.preventDefault();
      setActiveOption(picker.active + step);
    } else if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      if (picker.active >= 0) {
        pickCurrency(picker.shown[picker.active]);
      }
    } else if (event.key === 'Escape') {
      event.preventDefault();
      closeCurrencyPicker({ refocus: true });
    }
  });
  // The search field keeps the focus while the pointer picks: a click on an entry must not
  // blur it first.
  panel.addEventListener('mousedown', (event) => {
    if (event.target !== search) {
      event.preventDefault();
    }
  });
  list.addEventListener('click', (event) => {
    const item = event.target.closest('.currency-option');
    const entry = item ? picker.shown.find((e) => e.code === item.dataset.code) : null;
    if (entry) {
      pickCurrency(entry);
    }
  });
  // Tab away or a click elsewhere closes the list; so does leaving the window's focus alone.
  panel.addEventListener('focusout', (event) => {
    const next = event.relatedTarget;
    if (next && !panel.contains(next) && next !== other) {
      closeCurrencyPicker({ refocus: false });
    }
  });
  document.addEventListener('mousedown', (event) => {
    if (picker.open && !panel.contains(event.target) && !other.closest('label').contains(event.target)) {
      closeCurrencyPicker({ refocus: false });
    }
  });
  window.addEventListener('resize', () => {
    if (picker.open) {
      placeCurrencyPicker();
    }
  });
}

// A currency of the list stays chosen while the rate date's list holds it. A day that does
// not list it (the bank quotes some currencies only from a certain date on) gives the choice
// back to the switch, and the status bar says why. The answer counts only while the date and
// the currency are still those it was asked for.
async function checkListedCurrency(date) {
  const code = selectedCurrency();
  if (code === '' || isSwitchCurrency(code)) {
    return;
  }
  const answer = await currencyListFor(date);
  if (selectedCurrency() !== code || readValidDate('date-input') !== date) {
    return;
  }
  // A list that could not be had proves nothing: the previews tell of that failure.
  if (!answer.success || answer.currencies.some((entry) => entry.code === code)) {
    return;
  }
  const fallback = switchFallback || byId('currency-usd');
  setOtherOption(null);
  selectCurrencyOption(fallback);
  showWarning(`На ${date} у ЦБ РФ нет курса ${code}: выбран ${fallback.value}`, 8000);
}

function initAmountInput() {
  const field = byId('amount-input');
  if (!field) {
    console.error('Amount field not found');
    return;
  }
  field.addEventListener('input', () => {
    const text = field.value.trim();
    field.classList.toggle('error', text !== '' && parseAmount(text) === null);
  });
  field.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      performConvert();
    }
  });
}

function initConvertButton() {
  const button = byId('convert-btn');
  if (button) {
    button.addEventListener('click', () => performConvert());
  }
}

// ---------- conversion ----------

const OUTDATED_RESULT_TITLE = 'Результат относится к прежним данным. Нажмите «Конвертировать».';

// What a conversion asks for, as text: the shown result's request is compared with the one the
// inputs would make now. Null until a result is shown.
let shownResultRequest = null;

function requestKey({ amount, currency, date, refDate }) {
  return JSON.stringify([amount, currency, date, refDate]);
}

function requestKeyOfInputs() {
  const amountField = byId('amount-input');
  const dateField = byId('date-input');
  return requestKey({
    amount: amountField ? parseAmount(amountField.value) : null,
    currency: selectedCurrency(),
    date: dateField ? dateField.value.trim() : '',
    refDate: readValidDate('ref-date-input') || '',
  });
}

// The card keeps its content (and its copy button), dimmed while the inputs ask for something
// else than what it shows, so that a line for other figures is not taken for the current one.
function markOutdatedResult() {
  const card = byId('result-card');
  if (!card) {
    return;
  }
  const outdated = shownResultRequest !== null && requestKeyOfInputs() !== shownResultRequest;
  card.classList.toggle('outdated', outdated);
  if (outdated) {
    card.title = OUTDATED_RESULT_TITLE;
  } else {
    card.removeAttribute('title');
  }
}

function setShownResult(request) {
  shownResultRequest = request === null ? null : requestKey(request);
  markOutdatedResult();
}

// Every input of a conversion announces its changes by an input or change event that bubbles:
// typing, pastes, the calendar and the "Сегодня" buttons, the currency switch.
function initOutdatedResult() {
  document.addEventListener('input', markOutdatedResult);
  document.addEventListener('change', markOutdatedResult);
}

// The raw inputs a conversion was made for; an answer is shown only if they still hold.
function takeInputSnapshot() {
  const field = (id) => {
    const element = byId(id);
    return element ? element.value : '';
  };
  return [field('amount-input'), field('date-input'), field('ref-date-input'), selectedCurrency()].join('|');
}

async function performConvert() {
  const amountField = byId('amount-input');
  const dateField = byId('date-input');
  const currencyOption = document.querySelector('input[name="currency"]:checked');
  const button = byId('convert-btn');
  const card = byId('result-card');
  const resultText = byId('result-text');
  if (!amountField || !dateField || !currencyOption || !button || !card || !resultText) {
    showError('Ошибка: не найдены необходимые элементы интерфейса');
    return;
  }
  // The disabled button is the lock: Enter reaches here while a conversion is under way, and
  // a second one could overwrite the result with an outdated one.
  if (button.disabled) {
    return;
  }

  const amount = parseAmount(amountField.value);
  if (amount === null || !(amount > 0)) {
    // Kept short: the status bar shows one line and cuts off the rest.
    showError(
      hasTooManyAmountDigits(amountField.value)
        ? `Сократите сумму: не больше ${MAX_AMOUNT_DIGITS} значащих цифр`
        : 'Введите корректную сумму (положительное число)',
    );
    amountField.focus();
    return;
  }
  const date = dateField.value.trim();
  if (date === '' || !isValidDateFormat(date)) {
    showError('Введите корректную дату в формате ДД.ММ.ГГГГ');
    dateField.focus();
    return;
  }
  if (isFutureDate(parseDate(date))) {
    showError('Дата не может быть в будущем');
    dateField.focus();
    return;
  }
  // A missing or wrong reference date only leaves the reference out.
  const refDate = readValidDate('ref-date-input') || '';
  const currency = currencyOption.value;
  const snapshot = takeInputSnapshot();

  button.disabled = true;
  button.textContent = 'Конвертация...';
  clearStatus();
  const logo = byId('start-logo');
  try {
    const answer = await appInstance.Convert({ amount, currency, date, refDate });
    if (takeInputSnapshot() !== snapshot) {
      // An answer for earlier input beside the new input would mislead, and the copy button
      // would copy it.
      card.classList.add('hidden');
      setShownResult(null);
      showWarning('Данные изменились, пока шёл расчёт. Нажмите «Конвертировать» ещё раз', 5000);
    } else if (answer && answer.success) {
      renderResult(answer);
      if (logo) {
        logo.classList.add('hidden');
      }
      card.classList.remove('hidden');
      setShownResult({ amount, currency, date, refDate });
      showSuccess('Конвертация выполнена успешно', 2000);
    } else {
      card.classList.add('hidden');
      setShownResult(null);
      showError((answer && answer.error) || 'Ошибка конвертации');
    }
  } catch (err) {
    console.error('Convert error:', err);
    card.classList.add('hidden');
    setShownResult(null);
    showError((err && err.message) || 'Произошла ошибка при конвертации');
  } finally {
    button.disabled = false;
    button.textContent = 'Конвертировать';
  }
}

function textOf(value) {
  return typeof value === 'string' ? value : '';
}

function renderResult(answer) {
  byId('result-text').textContent = textOf(answer.result);
  resultCopies = { dated: textOf(answer.datedResult), rubles: textOf(answer.rubles), rate: textOf(answer.rateText) };
  closeCopyMenu({ refocus: false });
  byId('result-amount').textContent = `${formatNumber(answer.targetAmountRUB, 2)} ₽`;

  const requestedDate = textOf(answer.requestedDate);
  const actualDate = textOf(answer.actualDate);
  let datePart = '';
  if (actualDate !== '' && requestedDate !== '' && actualDate !== requestedDate) {
    datePart = `Курс фактически за ${actualDate} (запрошено ${requestedDate})`;
  } else if (actualDate !== '') {
    datePart = `Курс за ${actualDate}`;
  }
  const figures = describeConversionFigures(answer);
  byId('result-meta').textContent = datePart === '' ? figures : `${datePart} · ${figures}`;

  const line = byId('result-ref');
  const lineText = byId('result-ref-text');
  const refRequestedDate = textOf(answer.refRequestedDate);
  if (refRequestedDate === '' || refRequestedDate === requestedDate) {
    line.classList.add('hidden');
    line.title = '';
    return;
  }
  if (!answer.hasReference) {
    const refError = textOf(answer.refError);
    line.className = 'compare result-ref compare-none';
    lineText.textContent = 'Сравнение с референсом недоступно';
    line.title = refError;
    console.warn('Reference conversion error:', refError);
    return;
  }
  const view = describeAmountComparison(answer.refDiffRUB, answer.refAmountRUB);
  line.className = `compare result-ref ${view.className}`;
  lineText.textContent = view.text;
  const ref = quoteOf(answer.refRate, answer.refNominal, answer.refValue);
  const refPerNominal = isSwitchCurrency(textOf(answer.currency)) ? '' : perNominalText(ref.nominal, textOf(answer.currencySymbol));
  line.title = `Референс ${refRequestedDate}: курс ${formatNumber(ref.quote, 4)} ₽${refPerNominal} (курс ЦБ за ${textOf(answer.refActualDate)})`;
}

// "$1 000,00 по курсу 80,5381 ₽" for the dollar and the euro, which have signs; every other
// currency by its code after the amount, with its quote as the bank gives it:
// "10 000,00 JPY по курсу 63,8808 ₽ за 100 JPY".
function describeConversionFigures(answer) {
  const symbol = textOf(answer.currencySymbol);
  const amount = formatNumber(answer.sourceAmount, 2);
  if (isSwitchCurrency(textOf(answer.currency)) || textOf(answer.currency) === '') {
    return `${symbol}${amount} по курсу ${formatNumber(answer.rate, 4)} ₽`;
  }
  const { quote, nominal } = quoteOf(answer.rate, answer.nominal, answer.value);
  return `${amount} ${symbol} по курсу ${formatNumber(quote, 4)} ₽${perNominalText(nominal, symbol)}`;
}

// The texts of the copy menu, from the answer the card shows, as the service wrote them: the
// line naming the bank and the day of the rate, the rubles as a spreadsheet cell takes them
// (114213,34), and the rate alone.
let resultCopies = { dated: '', rubles: '', rate: '' };

async function copyResultText(text) {
  if (!text) {
    showWarning('Нет результата для копирования', 5000);
    return;
  }
  if (await copyToClipboard(text)) {
    showSuccess('Результат скопирован в буфер обмена', 2000);
  } else {
    showError('Не удалось скопировать в буфер обмена');
  }
}

function initCopyButton() {
  const button = byId('copy-btn');
  if (!button) {
    return;
  }
  button.addEventListener('click', () => {
    const source = byId('result-text');
    return copyResultText(source ? source.textContent : '');
  });
  initCopyMenu(button);
}

function copyMenuElements() {
  return { button: byId('copy-menu-btn'), menu: byId('copy-menu') };
}

function copyMenuItems(menu) {
  return [...menu.querySelectorAll('[role="menuitem"]')];
}

function closeCopyMenu({ refocus }) {
  const { button, menu } = copyMenuElements();
  if (!button || !menu || menu.classList.contains('hidden')) {
    return;
  }
  menu.classList.add('hidden');
  menu.classList.remove('copy-menu-up');
  button.setAttribute('aria-expanded', 'false');
  if (refocus) {
    button.focus();
  }
}

// Under the buttons, over the figures; above them when the window has no room below (a low
// window, the card at its bottom) and there is room above. The status bar keeps its line at
// the bottom: the copy's message appears there.
function placeCopyMenu(button, menu) {
  const bar = byId('status-bar');
  const barHeight = bar ? bar.offsetHeight || 24 : 0;
  const box = menu.getBoundingClientRect();
  const roomAbove = button.getBoundingClientRect().top;
  if (box.bottom > window.innerHeight - barHeight && roomAbove > box.height + 4) {
    menu.classList.add('copy-menu-up');
  }
}

function openCopyMenu(focusLast = false) {
  const { button, menu } = copyMenuElements();
  if (!button || !menu || button.disabled) {
    return;
  }
  menu.classList.remove('hidden', 'copy-menu-up');
  button.setAttribute('aria-expanded', 'true');
  placeCopyMenu(button, menu);
  const items = copyMenuItems(menu);
  const item = focusLast ? items.at(-1) : items[0];
  if (item) {
    item.focus();
  }
}

async function chooseCopyItem(item) {
  const { button } = copyMenuElements();
  closeCopyMenu({ refocus: true });
  await copyResultText(resultCopies[item.dataset.copy] || '');
  // The clipboard's fallback selects a text field of its own and takes the focus with it.
  if (button && (document.activeElement === null || document.activeElement === document.body)) {
    button.focus();
  }
}

// A menu button as screen readers and keyboards expect one: Enter, Space or ArrowDown open the
// menu on its first item (ArrowUp on its last); the arrows, Home and End move; Enter or Space
// copies; Escape closes it and gives the focus back; Tab, Shift+Tab or a click elsewhere
// closes it. It is disabled whenever the copy button is.
function initCopyMenu(copyButton) {
  const { button, menu } = copyMenuElements();
  if (!button || !menu) {
    return;
  }
  const isOpen = () => !menu.classList.contains('hidden');
  const followCopyButton = () => {
    button.disabled = copyButton.disabled;
    if (button.disabled) {
      closeCopyMenu({ refocus: false });
    }
  };
  followCopyButton();
  new MutationObserver(followCopyButton).observe(copyButton, { attributes: true, attributeFilter: ['disabled'] });

  // A press on the button moves the focus out of an open menu, which closes it before the
  // click arrives: that click closes, it does not open again.
  let openAtPress = false;
  button.addEventListener('mousedown', () => {
    openAtPress = isOpen();
  });
  button.addEventListener('click', () => {
    const wasOpen = openAtPress || isOpen();
    openAtPress = false;
    if (wasOpen) {
      closeCopyMenu({ refocus: false });
    } else {
      openCopyMenu();
    }
  });
  // Handled on the key itself: the click that a button makes of Enter and Space would close
  // the menu again.
  button.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ' || event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      openCopyMenu(event.key === 'ArrowUp');
    }
  });

  menu.addEventListener('keydown', (event) => {
    // A closed menu's item may keep the focus for a moment (it closed as the copy button
    // became disabled): it copies nothing.
    if (!isOpen()) {
      return;
    }
    const items = copyMenuItems(menu);
    const at = items.indexOf(document.activeElement);
    const moveTo = (index) => items[(index + items.length) % items.length].focus();
    switch (event.key) {
      case 'ArrowDown':
        moveTo(at + 1);
        break;
      case 'ArrowUp':
        moveTo(at < 0 ? -1 : at - 1);
        break;
      case 'Home':
        moveTo(0);
        break;
      case 'End':
        moveTo(-1);
        break;
      case 'Enter':
      case ' ':
        if (at >= 0) {
          chooseCopyItem(items[at]);
        }
        break;
      case 'Escape':
        closeCopyMenu({ refocus: true });
        break;
      default:
        // Tab and Shift+Tab are the browser's: the focus leaves, and with it the menu closes
        // (below). WebKitGTK names Shift+Tab "Unidentified", so the key's name cannot tell.
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  });
  menu.addEventListener('click', (event) => {
    const item = event.target.closest('[role="menuitem"]');
    if (item && isOpen()) {
      chooseCopyItem(item);
    }
  });
  menu.addEventListener('focusout', (event) => {
    const next = event.relatedTarget;
    if (next && !menu.contains(next)) {
      closeCopyMenu({ refocus: false });
    }
  });
  document.addEventListener('mousedown', (event) => {
    if (isOpen() && !menu.contains(event.target) && !button.contains(event.target)) {
      closeCopyMenu({ refocus: false });
    }
  });
}

// ---------- dialogs ----------

// Shows one of the page's dialogs as a modal one (the page behind it inert, Escape closes it)
// unless it is open already. Once it closes, the focus goes back to `returnTo`: by default
// whatever had it before, so that the keyboard carries on where it was.
function openModal(modal, returnTo = document.activeElement) {
  if (modal.open) {
    return;
  }
  modal.addEventListener('close', () => {
    if (returnTo && returnTo.isConnected && typeof returnTo.focus === 'function') {
      returnTo.focus();
    }
  }, { once: true });
  modal.showModal();
}

// A click on the backdrop reaches the dialog element itself, outside its box, and closes it.
// One inside the box with the dialog as target is on its scroll bar when the window is low.
function closeOnBackdropClick(modal) {
  modal.addEventListener('click', (event) => {
    if (event.target !== modal) {
      return;
    }
    const box = modal.getBoundingClientRect();
    const inside = event.clientX >= box.left && event.clientX <= box.right &&
      event.clientY >= box.top && event.clientY <= box.bottom;
    if (!inside) {
      modal.close();
    }
  });
}

// ---------- About dialog ----------

function fillAboutInfo() {
  const maker = byId('about-maker');
  if (maker) {
    maker.textContent = ABOUT_INFO.maker;
  }
  const mail = byId('about-mail-link');
  if (mail) {
    mail.href = `mailto:${ABOUT_INFO.email}`;
    mail.textContent = ABOUT_INFO.email;
  }
  const site = byId('about-site-link');
  if (site) {
    site.href = ABOUT_INFO.siteURL;
    site.textContent = new URL(ABOUT_INFO.siteURL).host;
  }
  const update = byId('about-update-link');
  if (update) {
    update.href = ABOUT_INFO.releaseURL;
  }
  showProgramVersion();
}

// The version is the one the program was built as; the page keeps no copy that could differ.
function showProgramVersion() {
  const line = byId('about-version');
  const program = window.backend ? window.backend.Program : null;
  if (!line || !program || typeof program.Version !== 'function') {
    return;
  }
  Promise.resolve()
    .then(() => program.Version())
    .then((version) => {
      if (typeof version === 'string' && version !== '') {
        line.textContent = `Версия ${version}`;
      }
    })
    .catch((err) => console.error('Version error:', err));
}

function showLinkFailure(address) {
  showError(address ? `Не удалось открыть ссылку в браузере: ${address}` : 'Не удалось открыть ссылку в браузере');
}

// An ordinary navigation would take the program's own web view away from the page; the
// window program opens the address in the user's browser instead.
function openInBrowser(link) {
  link.addEventListener('click', (event) => {
    const backend = window.backend;
    if (!backend || typeof backend.openURL !== 'function') {
      return;
    }
    event.preventDefault();
    Promise.resolve()
      .then(() => backend.openURL(link.href))
      .catch((err) => {
        console.error('openURL error:', err);
        showLinkFailure(link.href);
      });
  });
}

function initAboutButton() {
  const modal = byId('about-modal');
  if (!modal) {
    return;
  }
  fillAboutInfo();

  const openAbout = () => openModal(modal);
  const logo = byId('start-logo');
  if (logo) {
    logo.addEventListener('click', openAbout);
  }
  document.addEventListener('keydown', (event) => {
    if (event.key === 'F1') {
      event.preventDefault();
      openAbout();
    }
  });
  if (window.backend && typeof window.backend.on === 'function') {
    window.backend.on('about:open', openAbout);
    // An ordinary link (the mail link) that the program could not hand to another program.
    window.backend.on('link:failed', () => showLinkFailure(''));
  }

  for (const id of ['about-site-link', 'about-update-link']) {
    const link = byId(id);
    if (link) {
      openInBrowser(link);
    }
  }

  const closeButton = modal.querySelector('.about-modal-close');
  if (closeButton) {
    closeButton.addEventListener('click', () => modal.close());
  }
  closeOnBackdropClick(modal);

  const starButton = byId('send-star-btn');
  if (starButton) {
    starButton.addEventListener('click', () => sendStar(starButton, modal));
  }
}

async function sendStar(button, modal) {
  // Disabled while a star is on its way: repeated clicks never send a second one.
  if (button.disabled) {
    return;
  }
  if (!appInstance || typeof appInstance.SendStar !== 'function') {
    showError('Нет связи с приложением: звезду отправить не получилось');
    return;
  }
  button.disabled = true;
  try {
    const answer = await appInstance.SendStar();
    if (answer && answer.success) {
      showSuccess('Спасибо за звезду! ⭐', 3000);
      modal.close();
    } else {
      showError((answer && answer.error) || 'Не удалось отправить звезду');
    }
  } catch (err) {
    console.error('SendStar error:', err);
    showError('Произошла ошибка при отправке');
  } finally {
    button.disabled = false;
  }
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', initApp);
} else {
  initApp();
}
