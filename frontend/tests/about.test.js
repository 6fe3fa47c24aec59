'use strict';
// The About dialog: its three ways of opening, the closing rules, the links that go to the
// user's browser, and the star button.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openApp, createFakeProgram, pressKey, PROGRAM_VERSION } = require('./helpers/app');

async function open(t, options) {
  const app = await openApp(options);
  t.after(() => app.close());
  return app;
}

function pressF1(app, target) {
  const event = new app.window.KeyboardEvent('keydown', { key: 'F1', bubbles: true, cancelable: true });
  return target.dispatchEvent(event);
}

test('F1 anywhere, the program event and the start logo open the dialog, once', async (t) => {
  const app = await open(t);
  const modal = app.byId('about-modal');
  assert.equal(modal.open, false);

  const dateField = app.byId('date-input');
  assert.equal(pressF1(app, dateField), false, 'F1 has no default action of its own');
  assert.equal(dateField.value, '23.04.2025');
  assert.equal(modal.open, true);
  pressF1(app, app.document.body);
  app.program.emit('about:open');
  app.byId('start-logo').click();
  assert.equal(modal.shownCount, 1);

  modal.close();
  app.program.emit('about:open');
  app.program.emit('about:open');
  assert.equal(modal.open, true);
  assert.equal(modal.shownCount, 2);

  modal.close();
  app.byId('start-logo').click();
  assert.equal(modal.shownCount, 3);
  assert.deepEqual(app.consoleMessages, []);
});

test('the close button and the backdrop close the dialog; clicks inside it do not', async (t) => {
  const app = await open(t);
  const { window, byId } = app;
  const modal = byId('about-modal');
  const box = { left: 28, right: 348, top: 40, bottom: 780 };
  modal.getBoundingClientRect = () => ({ ...box, width: box.right - box.left, height: box.bottom - box.top, x: box.left, y: box.top });
  const clickAt = (target, x, y) =>
    target.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true, clientX: x, clientY: y }));

  app.program.emit('about:open');
  clickAt(modal.querySelector('.about-description'), 100, 300);
  clickAt(modal.querySelector('.about-modal-content'), 40, 50);
  clickAt(modal, 345, 400); // on the dialog's own scroll bar
  assert.equal(modal.open, true);

  clickAt(modal, 10, 400); // the dimmed area beside it
  assert.equal(modal.open, false);

  app.program.emit('about:open');
  clickAt(modal, 200, 800);
  assert.equal(modal.open, false);

  app.program.emit('about:open');
  modal.querySelector('.about-modal-close').click();
  assert.equal(modal.open, false);
});

test('the maker and the addresses are filled in; web links go to the browser, mail stays a mail link', async (t) => {
  const app = await open(t);
  const { window, byId, program } = app;
  assert.equal(byId('about-maker').textContent, 'Команда Зентора');
  const mail = byId('about-mail-link');
  const site = byId('about-site-link');
  const update = byId('about-update-link');
  const info = app.evaluate('ABOUT_INFO');
  assert.equal(mail.getAttribute('href'), `mailto:${info.email}`);
  assert.equal(mail.textContent, info.email);
  assert.equal(site.getAttribute('href'), info.siteURL);
  assert.equal(site.textContent, new URL(info.siteURL).host);
  assert.equal(update.getAttribute('href'), info.releaseURL);
  assert.equal(update.textContent, 'Проверить новую версию');
  for (const url of [info.siteURL, info.releaseURL]) {
    assert.match(url, /^https:\/\//);
  }

  const click = (link) => link.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true }));
  assert.equal(click(site), false, 'the web view does not navigate');
  assert.equal(click(update), false);
  assert.equal(click(mail), true, 'the mail link is left to the web view');
  await app.wait(0);
  assert.deepEqual(program.opened, [info.siteURL, info.releaseURL]);
});

test('a link the program cannot open says so in the status bar, whichever way it went', async (t) => {
  const app = await open(t);
  const { window, byId, program } = app;
  const info = app.evaluate('ABOUT_INFO');
  const click = (link) => link.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true }));
  app.program.emit('about:open');

  program.unopenable.add(info.releaseURL);
  click(byId('about-update-link'));
  await app.wait(0);
  assert.deepEqual(app.status(), {
    shown: true,
    text: `Не удалось открыть ссылку в браузере: ${info.releaseURL}`,
    type: 'error',
  });
  assert.equal(byId('about-modal').open, true, 'the dialog stays');

  // The error stays until something replaces it; a link that opens does not clear it silently
  // but an ordinary link's failure, reported by the program, replaces it.
  click(byId('about-site-link'));
  await app.wait(0);
  assert.deepEqual(program.opened, [info.siteURL]);
  program.emit('link:failed');
  assert.deepEqual(app.status(), { shown: true, text: 'Не удалось открыть ссылку в браузере', type: 'error' });
  await app.wait(10000);
  assert.equal(app.status().shown, true, 'an error does not hide itself');
});

test('the version shown is the one the program reports; without it the line stays empty', async () => {
  const failing = createFakeProgram();
  failing.bridge.Program = { Version: () => Promise.reject(new Error('shell: closing')) };
  const older = createFakeProgram();
  delete older.bridge.Program;
  // [program, version line, console levels]
  const cases = [
    [createFakeProgram(), `Версия ${PROGRAM_VERSION}`, []],
    [failing, '', ['error']],
    [older, '', []],
  ];
  for (const [program, line, levels] of cases) {
    const app = await openApp({ program });
    try {
      assert.equal(app.byId('about-version').textContent, line);
      assert.deepEqual(app.consoleMessages.map((m) => m.level), levels);
    } finally {
      app.close();
    }
  }
});

test('without the program\'s browser operation the links stay ordinary links', async (t) => {
  const program = createFakeProgram();
  delete program.bridge.openURL;
  const app = await open(t, { program });
  const event = new app.window.MouseEvent('click', { bubbles: true, cancelable: true });
  assert.equal(app.byId('about-site-link').dispatchEvent(event), true);
});

test('a double click on the star sends one star; success thanks and closes the dialog', async (t) => {
  const app = await open(t);
  const { byId, program } = app;
  const modal = byId('about-modal');
  const star = byId('send-star-btn');
  program.emit('about:open');

  star.click();
  star.click();
  assert.equal(program.callsOf('SendStar').length, 1);
  assert.equal(star.disabled, true);

  program.answer(program.callsOf('SendStar')[0], { success: true, error: '' });
  await app.wait(0);
  assert.equal(star.disabled, false);
  assert.equal(modal.open, false);
  assert.deepEqual(app.status(), { shown: true, text: 'Спасибо за звезду! ⭐', type: 'success' });
  await app.wait(2990);
  assert.equal(app.status().shown, true);
  await app.wait(10);
  assert.equal(app.status().shown, false);
});

test('a star that cannot be sent says why and keeps the dialog open', async (t) => {
  const app = await open(t);
  const { byId, program } = app;
  const modal = byId('about-modal');
  const star = byId('send-star-btn');
  const endings = [
    [(c) => program.answer(c, { success: false, error: 'Функция доступна только в release-версии приложения.' }),
      'Функция доступна только в release-версии приложения.'],
    [(c) => program.answer(c, { success: false, error: '' }), 'Не удалось отправить звезду'],
    [(c) => program.fail(c, new Error('Malformed call')), 'Произошла ошибка при отправке'],
  ];
  program.emit('about:open');
  for (const [end, message] of endings) {
    star.click();
    end(program.callsOf('SendStar').at(-1));
    await app.wait(0);
    assert.deepEqual(app.status(), { shown: true, text: message, type: 'error' });
    assert.equal(modal.open, true, message);
    assert.equal(star.disabled, false, message);
  }
  assert.equal(program.callsOf('SendStar').length, endings.length);
  const errors = app.consoleMessages.filter((m) => m.level === 'error');
  assert.deepEqual(errors.map((m) => m.text.split(' ')[0]), ['SendStar']);
});

test('a bridge without the star operation gets the no-connection message', async (t) => {
  const app = await open(t, { program: createFakeProgram({ withStar: false }) });
  pressKey(app.byId('amount-input'), 'F1');
  app.byId('send-star-btn').click();
  assert.deepEqual(app.status(), {
    shown: true,
    text: 'Нет связи с приложением: звезду отправить не получилось',
    type: 'error',
  });
  assert.equal(app.byId('send-star-btn').disabled, false);
  assert.equal(app.byId('about-modal').open, true);
});
