'use strict';
// Page start-up: waiting for the window program's bridge, and what the page looks like once
// it has started.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openApp, createFakeProgram, pressKey } = require('./helpers/app');

test('without the bridge after 50 checks the page shows the start-up error and stays inert', async (t) => {
  const app = await openApp({ program: null });
  t.after(() => app.close());

  await app.wait(100 * 49);
  assert.equal(app.status().shown, false, 'still waiting after 49 checks');
  await app.wait(100);
  assert.deepEqual(app.status(), {
    shown: true,
    text: 'Ошибка инициализации приложения. Перезапустите программу.',
    type: 'error',
  });
  const errors = app.consoleMessages.filter((m) => m.level === 'error');
  assert.equal(errors.length, 1);
  assert.match(errors[0].text, /5000/);

  // A bridge that turns up later changes nothing: the checks have stopped.
  const program = createFakeProgram();
  app.window.backend = program.bridge;
  await app.wait(10000);
  assert.equal(app.byId('calendar').children.length, 0);
  assert.equal(app.byId('date-input').value, '');
  assert.equal(app.byId('ref-date-input').value, '');
  assert.deepEqual(program.calls, []);

  app.byId('start-logo').click();
  pressKey(app.byId('amount-input'), 'F1');
  pressKey(app.byId('amount-input'), 'Enter');
  app.byId('convert-btn').click();
  assert.equal(app.byId('about-modal').open, false);
  assert.deepEqual(program.calls, []);
});

test('a bridge that arrives during the checks starts the page at the next check', async (t) => {
  const app = await openApp({ program: null });
  t.after(() => app.close());
  await app.wait(250);
  assert.equal(app.byId('calendar').children.length, 0);

  const program = createFakeProgram();
  app.window.backend = program.bridge;
  await app.wait(50);
  assert.ok(app.byId('calendar').querySelector('.calendar-days'));
  assert.equal(app.byId('date-input').value, '23.04.2025');
  assert.deepEqual(app.status(), { shown: true, text: 'Готов к работе', type: 'info' });
  await app.wait(300);
  assert.equal(program.callsOf('GetRate').length, 2);
  assert.equal(app.consoleMessages.filter((m) => m.level === 'error').length, 0);
});

test('at start both dates are today, both rates are fetched once and compared', async (t) => {
  const app = await openApp();
  t.after(() => app.close());
  const { byId, program } = app;

  assert.equal(byId('date-input').value, '23.04.2025');
  assert.equal(byId('ref-date-input').value, '23.04.2025');
  const today = byId('calendar').querySelector('[data-date="23.04.2025"]');
  assert.deepEqual([...today.classList].sort(), ['calendar-day', 'reference', 'selected', 'today']);
  assert.equal(byId('calendar').querySelector('.calendar-month-year').textContent, 'Апрель 2025');
  assert.equal(byId('amount-suffix').textContent, '$');
  assert.deepEqual(app.status(), { shown: true, text: 'Готов к работе', type: 'info' });

  // Both previews wait, dimmed, and the comparison waits for both.
  assert.equal(app.preview('main').loading, true);
  assert.equal(app.preview('ref').loading, true);
  assert.equal(byId('ref-compare').classList.contains('loading'), true);
  assert.equal(byId('ref-compare').getAttribute('aria-busy'), 'true');

  await app.wait(299);
  assert.equal(program.callsOf('GetRate').length, 0);
  await app.wait(1);
  assert.deepEqual(program.callsOf('GetRate').map((c) => c.args), [
    ['USD', '23.04.2025'],
    ['USD', '23.04.2025'],
  ]);
  await app.answerRates();

  assert.deepEqual(app.preview('main'), { value: '80,5381 ₽', title: 'Курс ЦБ на 23.04.2025', loading: false });
  assert.deepEqual(app.preview('ref'), {
    value: '80,5381 ₽',
    title: 'Курс ЦБ на референсную дату 23.04.2025',
    loading: false,
  });
  assert.deepEqual(app.comparison(), { classes: 'compare compare-equal', text: 'Совпадает с референсом', percent: '' });
  assert.equal(byId('ref-compare').getAttribute('aria-busy'), 'false');

  await app.wait(2000);
  assert.equal(app.status().shown, false);
  assert.equal(program.callsOf('GetRate').length, 2);
  assert.deepEqual(app.consoleMessages, []);
});
