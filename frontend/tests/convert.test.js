'use strict';
// The conversion: checks before the call, one conversion at a time, answers that no longer
// match the input, the result card and the copy button. "Today" is 23.04.2025 throughout.

const { test, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { convertAnswer, openApp, pressKey } = require('./helpers/app');

let app;

beforeEach(async () => {
  app = await openApp();
  await app.settleRates();
  await app.wait(2000); // "Готов к работе" has gone
});

afterEach(() => app.close());

const success = convertAnswer;

const failure = (error) => ({ ...success(), success: false, error, result: '', targetAmountRUB: 0, datedResult: '', rubles: '', rateText: '' });

// The card's texts, with the no-break spaces that group digits (formatNumber) read as blanks.
function card() {
  const { byId } = app;
  const ref = byId('result-ref');
  const text = (id) => byId(id).textContent.replace(/\u00a0/g, ' ');
  return {
    shown: !byId('result-card').classList.contains('hidden'),
    amount: text('result-amount'),
    meta: text('result-meta'),
    ref: ref.classList.contains('hidden') ? null : { classes: ref.className, text: text('result-ref-text'), title: ref.title },
    line: byId('result-text').textContent,
  };
}

const convertCalls = () => app.program.callsOf('Convert');
const plain = (request) => ({ ...request });
const button = () => ({ disabled: app.byId('convert-btn').disabled, text: app.byId('convert-btn').textContent });
const logoShown = () => !app.byId('start-logo').classList.contains('hidden');

function enterAmount(text) {
  app.setField('amount-input', text);
  pressKey(app.byId('amount-input'), 'Enter');
}

test('Enter converts; a second Enter and a click while it runs send nothing more', async () => {
  const { program } = app;
  app.setField('ref-date-input', '18.04.2025');
  enterAmount('1 234,56');
  assert.deepEqual(button(), { disabled: true, text: 'Конвертация...' });
  pressKey(app.byId('amount-input'), 'Enter');
  app.byId('convert-btn').click();
  await app.wait(0);
  assert.equal(convertCalls().length, 1);
  assert.deepEqual(plain(convertCalls()[0].args[0]), {
    amount: 1234.56,
    currency: 'USD',
    date: '23.04.2025',
    refDate: '18.04.2025',
  });
  assert.equal(logoShown(), true);

  program.answer(convertCalls()[0], success({
    hasReference: true,
    refRate: 79.9012,
    refAmountRUB: 98640.66,
    refDiffRUB: 786.31,
    refRequestedDate: '18.04.2025',
    refActualDate: '18.04.2025',
  }));
  await app.wait(0);
  assert.deepEqual(card(), {
    shown: true,
    amount: '99 426,97 ₽',
    meta: 'Курс за 23.04.2025 · $1 234,56 по курсу 80,5381 ₽',
    ref: {
      classes: 'compare result-ref compare-up',
      text: 'На 786,31 ₽ больше референса (98 640,66 ₽)',
      title: 'Референс 18.04.2025: курс 79,9012 ₽ (курс ЦБ за 18.04.2025)',
    },
    line: '99 426,97 руб. ($1 234,56 по курсу 80,5381)',
  });
  assert.equal(logoShown(), false);
  assert.deepEqual(button(), { disabled: false, text: 'Конвертировать' });
  assert.deepEqual(app.status(), { shown: true, text: 'Конвертация выполнена успешно', type: 'success' });

  // The button is free again: the next Enter converts.
  pressKey(app.byId('amount-input'), 'Enter');
  assert.equal(convertCalls().length, 2);
});

// More digits than a float keeps: the amount sent would not be the one typed.
const TOO_MANY_DIGITS = 'Сократите сумму: не больше 15 значащих цифр';

test('the amount is checked while typing and before converting; the dates before converting', async () => {
  const { byId } = app;
  const amount = byId('amount-input');
  const typed = [
    ['abc', true], ['1,000', false], ['', false], ['  ', false], ['5,', true], ['-5', true],
    ['12 345 678 901,234999999', true], ['12 345 678 901,23', false],
  ];
  for (const [text, outlined] of typed) {
    app.setField('amount-input', text);
    assert.equal(amount.classList.contains('error'), outlined, JSON.stringify(text));
  }

  // [amount, rate date, message, field that gets the focus]
  const refused = [
    ['abc', '23.04.2025', 'Введите корректную сумму (положительное число)', 'amount-input'],
    ['', '23.04.2025', 'Введите корректную сумму (положительное число)', 'amount-input'],
    ['0', '23.04.2025', 'Введите корректную сумму (положительное число)', 'amount-input'],
    ['12345678901.234999999', '23.04.2025', TOO_MANY_DIGITS, 'amount-input'],
    ['0,0049999999999999999', '23.04.2025', TOO_MANY_DIGITS, 'amount-input'],
    ['1.234.567.890.123,456', '23.04.2025', TOO_MANY_DIGITS, 'amount-input'],
    ['abc12345678901234567', '23.04.2025', 'Введите корректную сумму (положительное число)', 'amount-input'],
    ['100', '23.04', 'Введите корректную дату в формате ДД.ММ.ГГГГ', 'date-input'],
    ['100', '', 'Введите корректную дату в формате ДД.ММ.ГГГГ', 'date-input'],
    ['100', '31.04.2025', 'Введите корректную дату в формате ДД.ММ.ГГГГ', 'date-input'],
    ['100', '24.04.2025', 'Дата не может быть в будущем', 'date-input'],
  ];
  for (const [amountText, date, message, focused] of refused) {
    app.setField('date-input', date);
    byId('convert-btn').focus();
    enterAmount(amountText);
    await app.wait(0);
    const label = `${amountText} on ${date}`;
    assert.deepEqual(app.status(), { shown: true, text: message, type: 'error' }, label);
    assert.equal(app.document.activeElement.id, focused, label);
    assert.deepEqual(button(), { disabled: false, text: 'Конвертировать' }, label);
  }
  assert.equal(convertCalls().length, 0);

  // Amounts are read in every common way; a wrong reference date is left out, not refused.
  app.setField('date-input', '22.04.2025');
  const sent = [];
  const amounts = [
    ['1,000', '31.02.2025'], ['1,5', ''], ['1 000 000,25', '24.04.2025'], ['7', '21.04.2025'],
    ['1 234 567 890 123,45', ''],
  ];
  for (const [amountText, refDate] of amounts) {
    app.setField('ref-date-input', refDate);
    enterAmount(amountText);
    const call = convertCalls().at(-1);
    sent.push(plain(call.args[0]));
    app.program.answer(call, success());
    await app.wait(0);
  }
  assert.deepEqual(sent, [
    { amount: 1000, currency: 'USD', date: '22.04.2025', refDate: '' },
    { amount: 1.5, currency: 'USD', date: '22.04.2025', refDate: '' },
    { amount: 1000000.25, currency: 'USD', date: '22.04.2025', refDate: '' },
    { amount: 7, currency: 'USD', date: '22.04.2025', refDate: '21.04.2025' },
    { amount: 1234567890123.45, currency: 'USD', date: '22.04.2025', refDate: '' },
  ]);
});

test('a change of any input during a conversion discards its answer with a warning', async () => {
  const { program, byId } = app;
  const changes = [
    ['a blank added to the amount', () => app.setField('amount-input', '100 ')],
    ['another amount', () => app.setField('amount-input', '1000')],
    ['the rate date', () => app.setField('date-input', '22.04.2025')],
    ['the reference date', () => app.setField('ref-date-input', '')],
    ['the currency', () => app.setCurrency('EUR')],
  ];
  // A shown result from before must not stay beside the new input either.
  enterAmount('100');
  program.answer(convertCalls().at(-1), success());
  await app.wait(0);
  assert.equal(card().shown, true);

  for (const [what, change] of changes) {
    app.setField('amount-input', '100');
    app.setField('date-input', '23.04.2025');
    app.setField('ref-date-input', '23.04.2025');
    app.setCurrency('USD');
    app.window.clearStatus();
    pressKey(byId('amount-input'), 'Enter');
    const call = convertCalls().at(-1);
    change();
    program.answer(call, success({ result: `answer for ${what}` }));
    await app.wait(0);
    assert.deepEqual(app.status(), {
      shown: true,
      text: 'Данные изменились, пока шёл расчёт. Нажмите «Конвертировать» ещё раз',
      type: 'warning',
    }, what);
    assert.equal(card().shown, false, what);
    assert.notEqual(card().line, `answer for ${what}`, what);
    assert.deepEqual(button(), { disabled: false, text: 'Конвертировать' }, what);
  }
  assert.equal(convertCalls().length, 1 + changes.length);
  assert.equal(logoShown(), false);
});

test('a failed conversion after a successful one hides the card, and the logo stays hidden', async () => {
  const { program } = app;
  // [how the conversion ends, message shown]
  const endings = [
    [(c) => program.answer(c, failure('Сумма слишком велика')), 'Сумма слишком велика'],
    [(c) => program.answer(c, failure('')), 'Ошибка конвертации'],
    [(c) => program.answer(c, null), 'Ошибка конвертации'],
    [(c) => program.fail(c, new Error('Malformed call')), 'Malformed call'],
    [(c) => program.fail(c, new Error('')), 'Произошла ошибка при конвертации'],
  ];
  for (const [end, message] of endings) {
    enterAmount('1234,56');
    program.answer(convertCalls().at(-1), success());
    await app.wait(0);
    assert.equal(card().shown, true);

    pressKey(app.byId('amount-input'), 'Enter');
    end(convertCalls().at(-1));
    await app.wait(0);
    assert.deepEqual(app.status(), { shown: true, text: message, type: 'error' });
    assert.equal(card().shown, false, message);
    assert.equal(logoShown(), false, message);
    assert.deepEqual(button(), { disabled: false, text: 'Конвертировать' });
  }
  const consoleErrors = app.consoleMessages.filter((m) => m.level === 'error');
  assert.equal(consoleErrors.length, 2);
  assert.ok(consoleErrors.every((m) => m.text.startsWith('Convert error:')));
});

test('the result card words the dates and the comparison with the reference', async () => {
  const { program } = app;
  const cases = [
    {
      name: 'a day without a rate of its own',
      answer: { requestedDate: '20.04.2025', actualDate: '19.04.2025' },
      meta: 'Курс фактически за 19.04.2025 (запрошено 20.04.2025) · $1 234,56 по курсу 80,5381 ₽',
      ref: null,
    },
    {
      name: 'no dates in the answer, numbers missing',
      answer: { requestedDate: '', actualDate: undefined, sourceAmount: undefined, rate: 'x', currencySymbol: '€' },
      meta: '€0 по курсу 0 ₽',
      ref: null,
    },
    {
      name: 'the reference is the rate date',
      answer: { refRequestedDate: '23.04.2025', hasReference: true, refRate: 80.5381, refAmountRUB: 99426.97, refActualDate: '23.04.2025' },
      meta: 'Курс за 23.04.2025 · $1 234,56 по курсу 80,5381 ₽',
      ref: null,
    },
    {
      name: 'a reference that could not be converted',
      answer: { refRequestedDate: '19.04.2025', hasReference: false, refError: 'ЦБ РФ не публиковал курсы на выбранную дату' },
      meta: 'Курс за 23.04.2025 · $1 234,56 по курсу 80,5381 ₽',
      ref: {
        classes: 'compare result-ref compare-none',
        text: 'Сравнение с референсом недоступно',
        title: 'ЦБ РФ не публиковал курсы на выбранную дату',
      },
    },
    {
      name: 'less than at the reference rate',
      answer: { refRequestedDate: '20.04.2025', hasReference: true, refRate: 81, refAmountRUB: 100000, refDiffRUB: -573.03, refActualDate: '19.04.2025' },
      meta: 'Курс за 23.04.2025 · $1 234,56 по курсу 80,5381 ₽',
      ref: {
        classes: 'compare result-ref compare-down',
        text: 'На 573,03 ₽ меньше референса (100 000,00 ₽)',
        title: 'Референс 20.04.2025: курс 81,0000 ₽ (курс ЦБ за 19.04.2025)',
      },
    },
    {
      name: 'the same amount at both rates',
      answer: { refRequestedDate: '22.04.2025', hasReference: true, refRate: 80.5381, refAmountRUB: 99426.97, refDiffRUB: 0, refActualDate: '22.04.2025' },
      meta: 'Курс за 23.04.2025 · $1 234,56 по курсу 80,5381 ₽',
      ref: {
        classes: 'compare result-ref compare-equal',
        text: 'Совпадает с суммой по референсу (99 426,97 ₽)',
        title: 'Референс 22.04.2025: курс 80,5381 ₽ (курс ЦБ за 22.04.2025)',
      },
    },
  ];
  // Each case follows one that showed a comparison line, which it must hide or replace.
  const withLine = { refRequestedDate: '21.04.2025', hasReference: true, refRate: 79, refAmountRUB: 97530.24, refDiffRUB: 1896.73, refActualDate: '21.04.2025' };
  for (const { name, answer, meta, ref } of cases) {
    for (const overrides of [withLine, answer]) {
      enterAmount('1234,56');
      program.answer(convertCalls().at(-1), success(overrides));
      await app.wait(0);
    }
    const shown = card();
    assert.equal(shown.meta, meta, name);
    assert.deepEqual(shown.ref, ref, name);
  }
  const warnings = app.consoleMessages.filter((m) => m.level === 'warn');
  assert.deepEqual(warnings.map((m) => m.text), ['Reference conversion error: ЦБ РФ не публиковал курсы на выбранную дату']);
});

test('the copy button copies the result line, or says why it cannot', async () => {
  const { window, byId, program } = app;
  const written = [];
  let refuse = false;
  Object.defineProperty(window.navigator, 'clipboard', {
    configurable: true,
    value: { writeText: async (text) => { if (refuse) throw new Error('NotAllowedError'); written.push(text); } },
  });
  window.document.execCommand = () => false;

  byId('copy-btn').click();
  await app.wait(0);
  assert.deepEqual(app.status(), { shown: true, text: 'Нет результата для копирования', type: 'warning' });

  enterAmount('1234,56');
  program.answer(convertCalls().at(-1), success());
  await app.wait(0);
  byId('copy-btn').click();
  await app.wait(0);
  assert.deepEqual(written, ['99 426,97 руб. ($1 234,56 по курсу 80,5381)']);
  assert.deepEqual(app.status(), { shown: true, text: 'Результат скопирован в буфер обмена', type: 'success' });

  refuse = true;
  byId('copy-btn').click();
  await app.wait(0);
  assert.deepEqual(app.status(), { shown: true, text: 'Не удалось скопировать в буфер обмена', type: 'error' });
});

test('the result card is dimmed while any input asks for other figures than it shows', async () => {
  const { byId, program } = app;
  const OUTDATED = 'Результат относится к прежним данным. Нажмите «Конвертировать».';
  const state = () => {
    const c = byId('result-card');
    return { outdated: c.classList.contains('outdated'), title: c.title };
  };
  const fresh = { outdated: false, title: '' };
  const old = { outdated: true, title: OUTDATED };
  const dayCell = (date) => byId('calendar').querySelector(`[data-date="${date}"]`);

  app.setField('ref-date-input', '18.04.2025');
  enterAmount('1234,56');
  await app.wait(0);
  assert.deepEqual(state(), fresh, 'nothing shown yet: nothing to mark');
  program.answer(convertCalls().at(-1), success());
  await app.wait(0);
  assert.deepEqual(state(), fresh);

  // [input, change, way back]
  const cases = [
    ['amount', () => app.setField('amount-input', '1234,5'), () => app.setField('amount-input', '1234,56')],
    ['amount left unreadable', () => app.setField('amount-input', '1234,56x'), () => app.setField('amount-input', '1234,56')],
    ['rate date typed', () => app.setField('date-input', '22.04.2025'), () => app.setField('date-input', '23.04.2025')],
    ['rate date cut short', () => pressKey(byId('date-input'), 'Backspace'), () => pressKey(byId('date-input'), '5')],
    ['rate date from the calendar', () => dayCell('17.04.2025').click(), () => byId('today-btn').click()],
    ['reference date', () => app.setField('ref-date-input', '17.04.2025'), () => app.setField('ref-date-input', '18.04.2025')],
    ['reference date emptied', () => app.setField('ref-date-input', ''), () => app.setField('ref-date-input', '18.04.2025')],
    ['reference by a double click', () => dayCell('16.04.2025').dispatchEvent(new app.window.MouseEvent('dblclick', { bubbles: true })),
      () => app.setField('ref-date-input', '18.04.2025')],
    ['currency', () => app.setCurrency('EUR'), () => app.setCurrency('USD')],
  ];
  for (const [name, change, back] of cases) {
    byId('date-input').setSelectionRange(10, 10);
    change();
    await app.wait(0);
    assert.deepEqual(state(), old, `${name}: changed`);
    assert.notEqual(card().line, '', `${name}: the card keeps its line`);
    back();
    await app.wait(0);
    assert.deepEqual(state(), fresh, `${name}: back again`);
  }

  // The same request in other words is no change.
  app.setField('amount-input', '1 234.560');
  assert.deepEqual(state(), fresh, 'the same amount written otherwise');

  // A new result for the new inputs takes the mark away; a failed one hides the card unmarked.
  app.setField('amount-input', '100');
  assert.deepEqual(state(), old);
  enterAmount('100');
  await app.wait(0);
  assert.deepEqual(state(), old, 'still the old figures while the conversion runs');
  program.answer(convertCalls().at(-1), success({ sourceAmount: 100 }));
  await app.wait(0);
  assert.deepEqual(state(), fresh, 'a new result');
  app.setField('amount-input', '200');
  enterAmount('200');
  program.answer(convertCalls().at(-1), failure('Сервер ЦБ РФ недоступен'));
  await app.wait(0);
  assert.deepEqual([card().shown, state()], [false, fresh], 'a failed conversion');
  app.setField('amount-input', '100');
  assert.deepEqual(state(), fresh, 'a hidden card is never marked');
});
