/*
 * The page's entry point and its behaviour: waiting for the service binding, the two date
 * fields with their rate previews and the comparison line, the currency switch, the
 * conversion with its result card (dimmed while the inputs ask for something else) and copy
 * button, and the About dialog.
 *
 * Last of the page's four plain scripts. Service answers arrive as later callbacks, possibly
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
// The last accepted answer of each rate preview: { rate, actualDate, currency } or null.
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
  });
  refPreview = createRatePreview({
    inputId: 'ref-date-input',
    boxId: 'ref-rate-preview',
    valueId: 'ref-rate-value',
    stateKey: 'ref',
    dateLabel: 'референсную дату ',
  });
  initCalendar();
  initDateInput();
  initReferenceInput();
  initCurrencySelection();
  initAmountInput();
  initConvertButton();
  initCopyButton();
  initOutdatedResult();
  initAboutButton();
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

  function show(text, tooltip) {
    const value = byId(config.valueId);
    if (value) {
      value.textContent = text;
    }
    const box = byId(config.boxId);
    if (box) {
      box.title = tooltip;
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
      rateState[config.stateKey] = { rate: answer.rate, actualDate, currency };
      const tooltip = actualDate !== '' && actualDate !== date
        ? `Курс ЦБ за ${actualDate}: на ${config.dateLabel}${date} курс не устанавливался`
        : `Курс ЦБ на ${config.dateLabel}${date}`;
      show(`${formatNumber(answer.rate, 4)} ₽`, tooltip);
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
  const view = describeRateComparison(comparable ? compareRates(main.rate, ref.rate) : null);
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

function updateAmountSuffix() {
  const suffix = byId('amount-suffix');
  if (suffix) {
    suffix.textContent = selectedCurrency() === 'EUR' ? '€' : '$';
  }
}

function initCurrencySelection() {
  for (const option of document.querySelectorAll('input[name="currency"]')) {
    option.addEventListener('change', () => {
      updateAmountSuffix();
      mainPreview.request();
      refPreview.request();
    });
  }
  updateAmountSuffix();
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
  byId('result-amount').textContent = `${formatNumber(answer.targetAmountRUB, 2)} ₽`;

  const requestedDate = textOf(answer.requestedDate);
  const actualDate = textOf(answer.actualDate);
  let datePart = '';
  if (actualDate !== '' && requestedDate !== '' && actualDate !== requestedDate) {
    datePart = `Курс фактически за ${actualDate} (запрошено ${requestedDate})`;
  } else if (actualDate !== '') {
    datePart = `Курс за ${actualDate}`;
  }
  const figures = `${textOf(answer.currencySymbol)}${formatNumber(answer.sourceAmount, 2)} по курсу ${formatNumber(answer.rate, 4)} ₽`;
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
  line.title = `Референс ${refRequestedDate}: курс ${formatNumber(answer.refRate, 4)} ₽ (курс ЦБ за ${textOf(answer.refActualDate)})`;
}

function initCopyButton() {
  const button = byId('copy-btn');
  if (!button) {
    return;
  }
  button.addEventListener('click', async () => {
    const source = byId('result-text');
    const text = source ? source.textContent : '';
    if (!text) {
      showWarning('Нет результата для копирования', 5000);
      return;
    }
    if (await copyToClipboard(text)) {
      showSuccess('Результат скопирован в буфер обмена', 2000);
    } else {
      showError('Не удалось скопировать в буфер обмена');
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

  const openAbout = () => {
    if (!modal.open) {
      modal.showModal();
    }
  };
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
  // A click on the backdrop reaches the dialog element itself, outside its box. One inside
  // the box with the dialog as target is on its scroll bar when the window is low.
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
