'use strict';
// The third option of the currency switch and its list of every currency the bank quotes for
// the rate date: opening, searching, the keyboard, picking, cancelling, a failed list, a new
// rate date that does not list the currency, and the figures of a currency quoted for more
// than one unit in the previews, the comparison and the result. "Today" is 23.04.2025.

const { test, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { openApp, LISTED, listedRateAnswer, currenciesAnswer } = require('./helpers/app');

let app;

beforeEach(async () => {
  app = await openApp();
  await app.settleRates();
  await app.wait(2000); // "Готов к работе" has gone
});

afterEach(() => app.close());

const QUOTES = Object.fromEntries(LISTED.map((c) => [c.code, c]));
const RATES = { ...QUOTES, USD: 80.5381, EUR: 91.2345 };
const listed = (code) => LISTED.find((c) => c.code === code);

function picker() {
  const { byId, document } = app;
  return {
    open: !byId('currency-picker').classList.contains('hidden'),
    expanded: byId('currency-search').getAttribute('aria-expanded'),
    title: byId('currency-picker-title').textContent,
    codes: [...byId('currency-list').children].map((li) => li.dataset.code),
    active: (byId('currency-list').querySelector('.active') || { dataset: {} }).dataset.code,
    note: byId('currency-list-note').classList.contains('hidden') ? '' : byId('currency-list-note').textContent,
    focus: document.activeElement.id,
  };
}

function switchState() {
  const { byId, document } = app;
  const other = byId('currency-other');
  return {
    checked: document.querySelector('input[name="currency"]:checked').id,
    value: other.value,
    text: byId('currency-other-text').textContent,
    name: other.getAttribute('aria-label'),
    suffix: byId('amount-suffix').textContent,
  };
}

function key(element, name, init = {}) {
  const event = new app.window.KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...init });
  element.dispatchEvent(event);
}

function search(text) {
  app.setField('currency-search', text);
}

// Opens the list with a click on the third option and answers it with `currencies`.
async function openList(currencies = LISTED) {
  app.byId('currency-other').click();
  await app.answerCurrencies(currencies);
}

// The switch on the euro, its third option back to "pick from the list".
const EURO_AND_NOTHING_PICKED = Object.freeze({
  checked: 'currency-eur',
  value: '',
  text: 'Другая',
  name: 'Другая валюта: выбрать из списка',
  suffix: '€',
});

const rateRequests = () => app.program.callsOf('GetRate').map((c) => c.args);

test('the third option opens the rate date\'s list, asks no rate until a currency is picked, and Escape gives the choice back', async () => {
  const { byId, program } = app;
  app.setCurrency('EUR');
  await app.settleRates();
  const before = rateRequests().length;

  byId('currency-other').click();
  assert.deepEqual(program.callsOf('GetCurrencies').map((c) => c.args), [['23.04.2025']]);
  assert.deepEqual(picker(), {
    open: true,
    expanded: 'true',
    title: 'Валюты ЦБ РФ на 23.04.2025',
    codes: [],
    active: undefined,
    note: 'Загрузка списка…',
    focus: 'currency-search',
  });
  // The bank answers with its latest list, of an earlier day.
  program.answer(program.pending('GetCurrencies')[0], currenciesAnswer('22.04.2025'));
  await app.wait(0);
  assert.deepEqual(picker(), {
    open: true,
    expanded: 'true',
    title: 'Валюты ЦБ РФ на 22.04.2025',
    codes: LISTED.map((c) => c.code),
    active: 'AUD',
    note: '',
    focus: 'currency-search',
  });
  const item = byId('currency-option-JPY');
  assert.deepEqual([item.getAttribute('role'), item.textContent], ['option', 'JPYЯпонских иен']);
  assert.equal(byId('currency-search').getAttribute('aria-activedescendant'), 'currency-option-AUD');

  await app.wait(500);
  assert.equal(rateRequests().length, before, 'no rate asked for a currency nobody picked');

  key(byId('currency-search'), 'Escape');
  assert.deepEqual(
    { ...picker(), codes: undefined, title: undefined },
    { open: false, expanded: 'false', codes: undefined, title: undefined, active: 'AUD', note: '', focus: 'currency-eur' },
  );
  assert.deepEqual(switchState(), EURO_AND_NOTHING_PICKED);
  assert.equal(app.preview('main').value, '91,2345 ₽');
  assert.equal(app.status().shown, false);
});

test('the search matches code or name in any case, ё as е, codes first, and says when nothing matches', async () => {
  await openList();
  const field = app.byId('currency-search');
  const cases = [
    ['jp', ['JPY'], 'JPY'],
    ['JPY', ['JPY'], 'JPY'],
    ['  cny ', ['CNY'], 'CNY'],
    ['ДОЛЛ', ['AUD', 'USD'], 'AUD'],
    ['юань', ['CNY'], 'CNY'],
    ['соединённого', ['GBP'], 'GBP'],
    ['крон', ['SEK'], 'SEK'],
    // A word that starts with the query comes before a name that only holds it.
    ['ен', ['KZT', 'GBP', 'JPY'], 'KZT'],
    ['иен', ['JPY'], 'JPY'],
    ['к', ['KZT', 'CNY', 'GBP', 'SEK', 'AUD', 'IDR', 'JPY'], 'KZT'],
    ['e', ['EUR'], 'EUR'],
    ['xyz', [], undefined],
    ['', LISTED.map((c) => c.code), 'AUD'],
  ];
  for (const [query, codes, active] of cases) {
    search(query);
    const state = picker();
    assert.deepEqual([state.codes, state.active], [codes, active], `query ${JSON.stringify(query)}`);
    assert.equal(state.note, codes.length === 0 ? 'Ничего не найдено' : '', `note for ${JSON.stringify(query)}`);
  }
  assert.equal(app.program.callsOf('GetCurrencies').length, 1, 'typing searches the list it has');
  assert.equal(field.getAttribute('aria-expanded'), 'true');
});

test('a currency picked with the keyboard works like the dollar: both previews with its nominal, the comparison, the suffix', async () => {
  const { byId } = app;
  app.setField('ref-date-input', '18.04.2025');
  await app.settleRates();
  await openList();
  const field = byId('currency-search');
  search('ен'); // KZT, GBP, JPY
  for (let i = 0; i < 3; i += 1) {
    key(field, 'ArrowDown'); // stays on the last
  }
  assert.equal(picker().active, 'JPY');
  key(field, 'ArrowUp');
  key(field, 'ArrowDown');
  key(field, 'Enter');

  assert.deepEqual(switchState(), {
    checked: 'currency-other',
    value: 'JPY',
    text: 'JPY',
    name: 'Другая валюта: JPY, Японских иен',
    suffix: 'JPY',
  });
  assert.equal(picker().open, false);
  assert.equal(app.document.activeElement.id, 'currency-other');
  assert.ok(byId('amount-suffix').parentElement.classList.contains('amount-field-code'));
  await app.wait(300);
  assert.deepEqual(rateRequests().slice(-2), [
    ['JPY', '23.04.2025'],
    ['JPY', '18.04.2025'],
  ]);
  await app.answerRates({ JPY: listed('JPY') });
  assert.deepEqual(app.preview('main'), { value: '56,7890 ₽', title: 'Курс ЦБ на 23.04.2025 за 100 JPY', loading: false });
  assert.equal(byId('rate-label').textContent, 'Курс за 100 JPY');
  assert.equal(byId('ref-rate-label').textContent, 'Реф. курс за 100 JPY');
  // The two quotes are compared as shown, not per yen (which four places would blur).
  assert.deepEqual(app.comparison(), { classes: 'compare compare-equal', text: 'Совпадает с референсом', percent: '' });

  app.setField('ref-date-input', '17.04.2025');
  await app.wait(300);
  app.program.answer(app.program.pending('GetRate')[0], listedRateAnswer({ nominal: 100, value: '55,6789' }, '17.04.2025'));
  await app.wait(0);
  assert.deepEqual(app.comparison(), { classes: 'compare compare-up', text: 'Выше референса на 1,1101 ₽', percent: '1,99%' });
  assert.equal(app.preview('ref').title, 'Курс ЦБ на референсную дату 17.04.2025 за 100 JPY');

  // A quote for 10 000 units, and one for a single unit, which needs no nominal.
  for (const [code, value, label] of [['IDR', '49,1234 ₽', 'Курс за 10 000 IDR'], ['CNY', '11,0123 ₽', 'Курс']]) {
    byId('currency-other').click();
    await app.wait(0);
    search(code);
    key(field, 'Enter');
    await app.settleRates(RATES);
    assert.deepEqual(
      [app.preview('main').value, byId('rate-label').textContent.replace(/\u00a0/g, ' '), byId('amount-suffix').textContent],
      [value, label, code],
    );
  }
  assert.equal(app.program.callsOf('GetCurrencies').length, 1, 'the day\'s list is asked for once');

  // Back to the dollar: its sign, its plain labels.
  app.setCurrency('USD');
  await app.settleRates();
  assert.deepEqual(
    [app.preview('main').value, byId('rate-label').textContent, byId('ref-rate-label').textContent, switchState().suffix],
    ['80,5381 ₽', 'Курс', 'Реф. курс', '$'],
  );
  assert.ok(!byId('amount-suffix').parentElement.classList.contains('amount-field-code'));
  assert.equal(switchState().text, 'CNY', 'the third option keeps its currency');
});

test('a click on an entry picks it; the dollar and the euro picked from the list are the switch\'s own', async () => {
  const { byId } = app;
  await openList();
  byId('currency-option-KZT').click();
  assert.deepEqual([switchState().checked, switchState().value, picker().open], ['currency-other', 'KZT', false]);

  // Enter on the option opens the list again, and Escape leaves the currency as it was.
  key(byId('currency-other'), 'Enter');
  await app.wait(0);
  assert.deepEqual([picker().open, picker().focus, picker().active], [true, 'currency-search', 'KZT']);
  key(byId('currency-search'), 'Escape');
  assert.deepEqual([picker().open, picker().focus, switchState().value], [false, 'currency-other', 'KZT']);

  byId('currency-other').click(); // checked already: opens the list again
  await app.wait(0);
  assert.equal(picker().open, true);
  assert.equal(picker().active, 'KZT', 'the current currency is the active entry');
  assert.ok(byId('currency-option-KZT').classList.contains('current'));
  byId('currency-option-EUR').click();
  assert.deepEqual(
    [switchState().checked, switchState().suffix, app.document.activeElement.id],
    ['currency-eur', '€', 'currency-eur'],
  );
  await app.wait(300);
  assert.deepEqual(rateRequests().slice(-2).map((r) => r[0]), ['EUR', 'EUR']);
});

test('a click elsewhere or Tab away closes the list; the currency stays as it was', async () => {
  const { byId, window } = app;
  await openList();
  byId('amount-input').dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
  assert.deepEqual([picker().open, switchState().checked], [false, 'currency-usd']);

  await openList();
  // A click inside the panel keeps it open and the focus in the search field.
  const inside = new window.MouseEvent('mousedown', { bubbles: true, cancelable: true });
  byId('currency-picker-title').dispatchEvent(inside);
  assert.equal(inside.defaultPrevented, true);
  assert.equal(picker().open, true);
  byId('currency-search').dispatchEvent(
    new window.FocusEvent('focusout', { bubbles: true, relatedTarget: byId('date-input') }),
  );
  assert.deepEqual([picker().open, switchState().checked], [false, 'currency-usd']);
});

test('a list the program cannot give is said in the status bar and asked for again next time', async () => {
  const { byId, program } = app;
  byId('currency-other').click();
  program.answer(program.pending('GetCurrencies')[0], {
    success: false,
    date: '',
    currencies: [],
    error: 'Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету.',
  });
  await app.wait(0);
  assert.deepEqual([picker().codes, picker().note], [[], 'Список валют недоступен']);
  assert.deepEqual(app.status(), {
    shown: true,
    text: 'Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету.',
    type: 'error',
  });
  key(byId('currency-search'), 'Escape');
  assert.equal(switchState().checked, 'currency-usd');

  // The call itself fails: the page's own words.
  byId('currency-other').click();
  assert.equal(program.pending('GetCurrencies').length, 1, 'a failed list is not kept');
  program.fail(program.pending('GetCurrencies')[0], new Error('bridge gone'));
  await app.wait(0);
  assert.equal(app.status().text, 'Не удалось получить список валют');
  key(byId('currency-search'), 'Escape');

  byId('currency-other').click();
  await app.answerCurrencies();
  assert.equal(picker().codes.length, LISTED.length);
  assert.equal(app.consoleMessages.filter((m) => m.level === 'error').length, 0);
});

test('a list that comes after the panel was closed and opened for another date is not shown', async () => {
  const { byId, program } = app;
  byId('currency-other').click();
  const late = program.pending('GetCurrencies')[0];
  key(byId('currency-search'), 'Escape');
  app.setField('date-input', '22.04.2025');
  await app.settleRates();
  byId('currency-other').click();
  assert.deepEqual(program.pending('GetCurrencies').map((c) => c.args), [['23.04.2025'], ['22.04.2025']]);
  program.answer(late, currenciesAnswer('23.04.2025'));
  await app.wait(0);
  assert.deepEqual([picker().title, picker().codes, picker().note], ['Валюты ЦБ РФ на 22.04.2025', [], 'Загрузка списка…']);
  await app.answerCurrencies(LISTED.slice(0, 2));
  assert.deepEqual([picker().title, picker().codes], ['Валюты ЦБ РФ на 22.04.2025', ['AUD', 'AED']]);
});

test('a program without the list: the option says so instead of failing silently', async () => {
  app.close();
  const { createFakeProgram } = require('./helpers/app');
  const program = createFakeProgram();
  delete program.bridge.App.GetCurrencies;
  app = await openApp({ program });
  await app.settleRates();
  app.byId('currency-other').click();
  await app.wait(0);
  assert.equal(picker().note, 'Список валют недоступен');
  assert.equal(app.status().type, 'error');
});

test('a new rate date keeps the currency if its list holds it, else goes back to the switch and says why', async () => {
  const { byId, program } = app;
  app.setCurrency('EUR');
  await app.settleRates();
  await openList();
  byId('currency-option-AED').click();
  await app.settleRates(RATES);
  assert.equal(app.preview('main').value, '21,9297 ₽');

  // A day that lists it: kept.
  app.setField('date-input', '22.04.2025');
  assert.deepEqual(program.pending('GetCurrencies').map((c) => c.args), [['22.04.2025']]);
  await app.answerCurrencies();
  await app.settleRates(RATES);
  assert.deepEqual([switchState().checked, switchState().value, app.preview('main').value], ['currency-other', 'AED', '21,9297 ₽']);

  // Two changes in a row: only the list of the last date counts.
  const withoutAED = LISTED.filter((c) => c.code !== 'AED');
  app.setField('date-input', '15.03.2022');
  app.setField('date-input', '21.04.2025');
  const [older, newer] = program.pending('GetCurrencies');
  program.answer(older, currenciesAnswer('15.03.2022', withoutAED));
  await app.wait(0);
  assert.equal(switchState().value, 'AED', 'the list of a date left behind decides nothing');
  program.answer(newer, currenciesAnswer('21.04.2025'));
  await app.wait(0);
  assert.equal(switchState().value, 'AED');

  // A day without it: back to the euro, the user's last switch choice, with a word why.
  app.setField('date-input', '15.03.2022');
  await app.wait(0); // the list of 15.03.2022 is kept from above
  assert.deepEqual(switchState(), EURO_AND_NOTHING_PICKED);
  assert.deepEqual(app.status(), { shown: true, text: 'На 15.03.2022 у ЦБ РФ нет курса AED: выбран EUR', type: 'warning' });
  await app.wait(300);
  assert.deepEqual(rateRequests().slice(-2), [
    ['EUR', '15.03.2022'],
    ['EUR', '23.04.2025'],
  ]);
  await app.answerRates(RATES);
  assert.equal(app.preview('main').value, '91,2345 ₽');
});

test('a rate of the currency left behind is never shown, even when it comes last', async () => {
  const { byId, program } = app;
  await openList();
  byId('currency-option-JPY').click();
  await app.wait(300);
  const jpy = program.pending('GetRate');
  assert.deepEqual(jpy.map((c) => c.args[0]), ['JPY', 'JPY']);

  byId('currency-other').click();
  await app.wait(0);
  byId('currency-option-CNY').click();
  await app.wait(300);
  for (const c of program.pending('GetRate').filter((c) => c.args[0] === 'CNY')) {
    program.answer(c, listedRateAnswer(listed('CNY'), c.args[1]));
  }
  await app.wait(0);
  assert.deepEqual([app.preview('main').value, app.preview('ref').value], ['11,0123 ₽', '11,0123 ₽']);
  // The yen's answers, still open, come last.
  for (const c of jpy) {
    program.answer(c, listedRateAnswer(listed('JPY'), c.args[1]));
  }
  await app.wait(0);
  assert.deepEqual([app.preview('main').value, app.preview('ref').value], ['11,0123 ₽', '11,0123 ₽']);
  assert.equal(byId('rate-label').textContent, 'Курс');
});

test('converting a listed currency: its code, its quote with the nominal, the service\'s line', async () => {
  const { byId, program } = app;
  app.setField('ref-date-input', '18.04.2025');
  await app.settleRates();
  await openList();
  byId('currency-option-JPY').click();
  await app.settleRates(RATES);
  app.setField('amount-input', '10000');
  byId('convert-btn').click();
  const [call] = program.pending('Convert');
  assert.deepEqual(JSON.parse(JSON.stringify(call.args)), [{ amount: 10000, currency: 'JPY', date: '23.04.2025', refDate: '18.04.2025' }]);
  program.answer(call, {
    success: true,
    result: '5 678,90 руб. (10 000,00 JPY по курсу 56,7890 за 100 JPY)',
    error: '',
    sourceAmount: 10000,
    targetAmountRUB: 5678.9,
    rate: 0.56789,
    nominal: 100,
    value: '56,7890',
    currency: 'JPY',
    currencySymbol: 'JPY',
    requestedDate: '23.04.2025',
    actualDate: '23.04.2025',
    hasReference: true,
    refRate: 0.556789,
    refNominal: 100,
    refValue: '55,6789',
    refAmountRUB: 5567.89,
    refDiffRUB: 111.01,
    refRequestedDate: '18.04.2025',
    refActualDate: '18.04.2025',
    refError: '',
  });
  await app.wait(0);
  const plain = (id) => byId(id).textContent.replace(/[\u00a0\u202f]/g, ' ');
  assert.deepEqual(
    [plain('result-amount'), plain('result-meta'), byId('result-text').textContent, plain('result-ref-text'), byId('result-ref').title],
    [
      '5 678,90 ₽',
      'Курс за 23.04.2025 · 10 000,00 JPY по курсу 56,7890 ₽ за 100 JPY',
      '5 678,90 руб. (10 000,00 JPY по курсу 56,7890 за 100 JPY)',
      'На 111,01 ₽ больше референса (5 567,89 ₽)',
      'Референс 18.04.2025: курс 55,6789 ₽ за 100 JPY (курс ЦБ за 18.04.2025)',
    ],
  );

  // One unit: no nominal to name.
  byId('currency-other').click();
  await app.wait(0);
  byId('currency-option-CNY').click();
  app.setField('amount-input', '100');
  byId('convert-btn').click();
  program.answer(program.pending('Convert')[0], {
    success: true,
    result: '1 101,23 руб. (100,00 CNY по курсу 11,0123)',
    sourceAmount: 100,
    targetAmountRUB: 1101.23,
    rate: 11.0123,
    nominal: 1,
    value: '11,0123',
    currency: 'CNY',
    currencySymbol: 'CNY',
    requestedDate: '23.04.2025',
    actualDate: '22.04.2025',
    refRequestedDate: '',
  });
  await app.wait(0);
  assert.equal(plain('result-meta'), 'Курс фактически за 22.04.2025 (запрошено 23.04.2025) · 100,00 CNY по курсу 11,0123 ₽');

  // A change of the listed currency while converting discards the answer.
  app.setField('amount-input', '200');
  byId('convert-btn').click();
  byId('currency-other').click();
  await app.wait(0);
  byId('currency-option-JPY').click();
  program.answer(program.pending('Convert')[0], { success: true, currency: 'CNY', currencySymbol: 'CNY' });
  await app.wait(0);
  assert.equal(byId('result-card').classList.contains('hidden'), true);
  assert.equal(app.status().text, 'Данные изменились, пока шёл расчёт. Нажмите «Конвертировать» ещё раз');
});
