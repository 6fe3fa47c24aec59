'use strict';
// The page's markup and files: every element the scripts look up is there with its classes
// and first texts, the page loads only its own files, and it runs under a policy that allows
// nothing inline.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { FRONTEND_DIR, readFrontendFile, parseIndex, loadPage } = require('./helpers/page');

const dom = parseIndex();
const { document } = dom.window;
const byId = (id) => document.getElementById(id);
const classesOf = (element) => [...element.classList].sort().join(' ');

test('the document is Russian, UTF-8, fits the device width and is titled', () => {
  assert.equal(document.documentElement.getAttribute('lang'), 'ru');
  assert.equal(document.querySelector('meta[charset]').getAttribute('charset'), 'UTF-8');
  assert.equal(document.querySelector('meta[name="viewport"]').getAttribute('content'), 'width=device-width, initial-scale=1.0');
  assert.equal(document.title, 'Зентора');
});

test('three style sheets in the head and five plain scripts at the end of the body, in order', () => {
  const sheets = [...document.querySelectorAll('link[rel="stylesheet"]')];
  assert.deepEqual(sheets.map((l) => l.getAttribute('href')), ['styles/main.css', 'styles/calendar.css', 'styles/chart.css']);
  assert.ok(sheets.every((l) => l.parentElement === document.head));

  const scripts = [...document.querySelectorAll('script')];
  assert.deepEqual(scripts.map((s) => s.getAttribute('src')), [
    'scripts/utils.js',
    'scripts/status-bar.js',
    'scripts/calendar.js',
    'scripts/chart.js',
    'scripts/main.js',
  ]);
  for (const script of scripts) {
    assert.equal(script.parentElement, document.body);
    assert.ok(!script.hasAttribute('type') || script.type === 'text/javascript', 'classic script');
    assert.ok(!script.async && !script.defer, 'runs in document order');
  }
  assert.deepEqual([...document.body.children].slice(-5), scripts);
});

// id -> [tag, classes (sorted)]: what the scripts and styles rely on.
const ELEMENTS = {
  'currency-usd': ['input', ''],
  'currency-eur': ['input', ''],
  'currency-other': ['input', ''],
  'currency-other-text': ['span', ''],
  'currency-picker': ['div', 'currency-picker hidden'],
  'currency-picker-title': ['div', 'currency-picker-title'],
  'currency-search': ['input', 'control currency-search'],
  'currency-list': ['ul', 'currency-list'],
  'currency-list-note': ['p', 'currency-list-note hidden'],
  'rate-label': ['span', 'field-label'],
  'date-input': ['input', 'control date-input'],
  'rate-preview': ['div', 'control rate-box'],
  'rate-value': ['span', 'rate-value'],
  'today-btn': ['button', 'btn btn-primary btn-row'],
  'ref-rate-label': ['span', 'field-label'],
  'ref-date-input': ['input', 'control date-input'],
  'ref-rate-preview': ['div', 'control rate-box rate-box-ref'],
  'ref-rate-value': ['span', 'rate-value'],
  'ref-today-btn': ['button', 'btn btn-primary btn-row'],
  'ref-compare': ['div', 'compare compare-none'],
  'ref-compare-text': ['span', ''],
  'ref-compare-pct-wrap': ['span', 'hidden'],
  'ref-compare-pct': ['b', 'compare-pct'],
  'chart-btn': ['button', 'chart-btn'],
  calendar: ['div', 'calendar'],
  'amount-input': ['input', 'amount-input control'],
  'amount-suffix': ['span', 'amount-suffix'],
  'convert-btn': ['button', 'btn btn-block btn-primary convert-btn'],
  'start-logo': ['button', 'start-logo'],
  'result-card': ['div', 'card hidden result-card'],
  'copy-btn': ['button', 'btn btn-secondary btn-sm copy-btn'],
  'result-amount': ['div', 'result-amount'],
  'result-meta': ['div', 'result-meta'],
  'result-ref': ['div', 'compare hidden result-ref'],
  'result-ref-text': ['span', 'compare-text'],
  'result-text': ['div', 'hidden result-text'],
  'status-bar': ['div', 'hidden status-bar'],
  'status-icon': ['span', 'status-icon'],
  'status-message': ['span', 'status-message'],
  'about-modal': ['dialog', 'about-modal modal'],
  'about-update-link': ['a', 'about-link'],
  'about-site-link': ['a', 'about-link'],
  'send-star-btn': ['button', 'btn btn-primary send-star-btn'],
};

test('every element the scripts look up is there once, with its tag and classes', () => {
  for (const [id, [tag, classes]] of Object.entries(ELEMENTS)) {
    const found = document.querySelectorAll(`[id="${id}"]`);
    assert.equal(found.length, 1, `#${id} once`);
    assert.equal(found[0].localName, tag, `#${id} tag`);
    assert.equal(classesOf(found[0]), classes, `#${id} classes`);
  }
  const ids = [...document.querySelectorAll('[id]')].map((e) => e.id);
  assert.equal(new Set(ids).size, ids.length, 'ids are unique');
});

test('the content column holds the cards in order, the dialog lies outside it', () => {
  const container = document.querySelector('body > .container');
  assert.ok(container);
  const children = [...container.children];
  assert.deepEqual(
    children.map((e) => e.id || classesOf(e)),
    ['card rates-card', 'card', 'convert-btn', 'start-logo', 'result-card', 'status-bar'],
  );
  const rates = children[0];
  assert.deepEqual(
    [...rates.children].map((e) => e.id || classesOf(e)),
    ['segmented', 'currency-picker', 'date-labels', 'date-row', 'date-labels', 'date-row', 'compare-row', 'calendar'],
  );
  assert.equal(byId('about-modal').parentElement, document.body);
  assert.ok(byId('amount-input').closest('.card > .amount-field'));
  assert.deepEqual([...rates.querySelector('.compare-row').children].map((e) => e.id), ['ref-compare', 'chart-btn']);
  assert.ok(byId('ref-compare-pct').closest('#ref-compare-pct-wrap').closest('.compare-text'));
  assert.ok(byId('result-ref').closest('.result-content > .result-summary'));
  assert.ok(byId('copy-btn').closest('.result-header'));
  assert.equal(byId('calendar').children.length, 0);
});

test('the currency switch is a radio group with USD checked', () => {
  const group = document.querySelector('.segmented');
  assert.equal(group.getAttribute('role'), 'radiogroup');
  assert.equal(group.getAttribute('aria-label'), 'Валюта');
  const options = [...group.querySelectorAll('label.segmented-option')];
  assert.deepEqual(
    options.map((label) => {
      const radio = label.querySelector('input');
      return [radio.type, radio.name, radio.value, radio.id, radio.checked, label.querySelector('.segmented-text').textContent];
    }),
    [
      ['radio', 'currency', 'USD', 'currency-usd', true, 'USD ($)'],
      ['radio', 'currency', 'EUR', 'currency-eur', false, 'EUR (€)'],
      ['radio', 'currency', '', 'currency-other', false, 'Другая'],
    ],
  );
  // The third option opens the list of every currency; until one is picked it has no code.
  const other = byId('currency-other');
  assert.equal(other.getAttribute('aria-label'), 'Другая валюта: выбрать из списка');
  assert.equal(other.getAttribute('aria-controls'), 'currency-picker');
  const search = byId('currency-search');
  assert.deepEqual(
    [search.getAttribute('role'), search.getAttribute('aria-controls'), search.getAttribute('aria-expanded'),
      search.getAttribute('aria-label'), byId('currency-list').getAttribute('role')],
    ['combobox', 'currency-list', 'false', 'Поиск валюты по коду или названию', 'listbox'],
  );
  assert.equal(document.querySelector('input[name="currency"]:checked').value, 'USD');
});

test('fields, buttons and labels carry their texts and tooltips', () => {
  const refTip = 'Референсная дата. Двойной щелчок по дню в календаре делает его референсным';
  for (const id of ['date-input', 'ref-date-input']) {
    const input = byId(id);
    assert.equal(input.type, 'text');
    assert.equal(input.placeholder, 'ДД.ММ.ГГГГ');
    assert.equal(input.maxLength, 10);
    assert.equal(input.getAttribute('autocomplete'), 'off');
    assert.equal(input.value, '');
  }
  assert.equal(byId('ref-date-input').title, refTip);
  const labelFor = (id) => document.querySelector(`label[for="${id}"]`);
  assert.equal(labelFor('date-input').textContent, 'Дата курса');
  assert.equal(labelFor('ref-date-input').textContent, 'Реф. дата');
  assert.equal(labelFor('ref-date-input').title, refTip);
  assert.equal(labelFor('amount-input').textContent, 'Сумма');
  assert.equal(byId('rate-label').textContent, 'Курс');
  assert.equal(byId('ref-rate-label').textContent, 'Реф. курс');

  for (const [box, label] of [['rate-preview', 'rate-label'], ['ref-rate-preview', 'ref-rate-label']]) {
    assert.equal(byId(box).getAttribute('role'), 'group');
    assert.equal(byId(box).getAttribute('aria-labelledby'), label);
  }
  assert.equal(byId('rate-value').textContent, '…');
  assert.equal(byId('ref-rate-value').textContent, '…');

  assert.equal(byId('today-btn').textContent.trim(), 'Сегодня');
  assert.equal(byId('today-btn').title, 'Курс на сегодняшнюю дату');
  assert.equal(byId('ref-today-btn').textContent.trim(), 'Сегодня');
  assert.equal(byId('ref-today-btn').title, 'Сделать референсом сегодняшнюю дату');

  const amount = byId('amount-input');
  assert.equal(amount.placeholder, 'Введите сумму для конвертации');
  assert.equal(amount.getAttribute('inputmode'), 'decimal');
  assert.equal(amount.getAttribute('autocomplete'), 'off');
  assert.equal(byId('amount-suffix').textContent, '$');
  assert.equal(byId('amount-suffix').getAttribute('aria-hidden'), 'true');

  assert.equal(byId('convert-btn').textContent.trim(), 'Конвертировать');
  assert.equal(byId('copy-btn').textContent.trim(), 'Копировать');
  assert.equal(byId('copy-btn').getAttribute('aria-label'), 'Копировать результат');
  assert.equal(byId('copy-btn').title, 'Скопировать строку результата для документов');
  assert.equal(document.querySelector('.result-header > .field-label').textContent, 'Результат');

  const logo = byId('start-logo');
  assert.equal(logo.title, 'О программе');
  assert.equal(logo.getAttribute('aria-label'), 'О программе');
  const picture = logo.querySelector('img');
  assert.deepEqual(
    [picture.getAttribute('src'), picture.width, picture.height, picture.alt, picture.getAttribute('draggable')],
    ['images/logo.webp', 376, 380, '', 'false'],
  );
});

test('the comparison line and the status bar start quiet and announce politely', () => {
  assert.equal(byId('ref-compare-text').textContent, 'Сравнение недоступно');
  assert.equal(byId('ref-compare-pct').textContent, '');
  assert.equal(byId('ref-compare-pct-wrap').textContent, ' ()');
  assert.equal(byId('ref-compare').getAttribute('aria-live'), 'polite');
  assert.equal(document.querySelector('.result-summary').getAttribute('aria-live'), 'polite');
  const status = byId('status-bar');
  assert.equal(status.getAttribute('role'), 'status');
  assert.equal(status.getAttribute('aria-live'), 'polite');
  assert.equal(byId('start-logo').classList.contains('hidden'), false);
});

test('the inline pictures are drawn as described', () => {
  for (const line of ['ref-compare', 'result-ref']) {
    const arrow = byId(line).querySelector('svg.compare-arrow');
    assert.equal(arrow.getAttribute('viewBox'), '0 0 10 10');
    assert.equal(arrow.querySelector('polygon').getAttribute('points'), '5,1.2 9.2,8.8 0.8,8.8');
  }
  const icon = byId('copy-btn').querySelector('svg.btn-icon');
  assert.equal(icon.getAttribute('viewBox'), '0 0 16 16');
  const sheet = icon.querySelector('rect');
  assert.deepEqual(['x', 'y', 'width', 'height', 'rx'].map((a) => Number(sheet.getAttribute(a))), [5.5, 5.5, 8, 9, 1.5]);
  assert.match(icon.querySelector('path').getAttribute('d'), /^M10\.5 3\.5V3A1\.5 1\.5 0 0 0 9 1\.5H4.*H4\.5$/);
});

test('the About dialog holds what its script needs', () => {
  const modal = byId('about-modal');
  assert.equal(modal.open, false);
  const content = modal.querySelector(':scope > .about-modal-content');
  assert.ok(content);
  const close = content.querySelector('button.about-modal-close');
  assert.equal(close.getAttribute('aria-label'), 'Закрыть');
  assert.equal(close.textContent, '×');
  const picture = content.querySelector('.about-icon img');
  assert.deepEqual([picture.getAttribute('src'), picture.width, picture.height], ['images/logo.webp', 180, 182]);
  assert.notEqual(picture.alt, '');
  assert.equal(content.querySelector('h2.about-title').textContent, 'Зентора');
  // The version comes from the program (about.test.js); the page has none of its own.
  assert.equal(content.querySelector('p#about-version.about-version').textContent, '');
  assert.equal(byId('about-update-link').closest('p.about-update').textContent.trim(), 'Проверить новую версию');
  assert.equal(content.querySelectorAll('hr.about-divider').length, 3);
  assert.equal(
    content.querySelector('p.about-description').innerHTML,
    'Конвертирует доллары и евро в рубли<br>по курсу ЦБ РФ на выбранную дату<br>и сравнивает курс с референсной датой',
  );
  // The maker's name and addresses are filled in by the script, from one place.
  const author = content.querySelector('.about-author');
  assert.ok(author.querySelector('p#about-maker'));
  assert.ok(author.querySelector('a#about-mail-link.about-link'));
  assert.ok(author.querySelector('a#about-site-link.about-link'));
  assert.equal(byId('about-update-link').className, 'about-link');
  assert.equal(
    content.querySelector('.about-cta p.about-cta-text').innerHTML,
    'Если вам понравилась эта программа,<br>киньте мне виртуальную "Звезду" в Telegram.<br>Вам это ничего не стоит, а мне будет приятно!',
  );
  const star = byId('send-star-btn');
  assert.ok(star.closest('.about-cta'));
  assert.equal(star.querySelector('span.star-icon').textContent, '⭐');
  assert.equal(star.textContent, '⭐Послать звезду!');
});

// Attributes through which an element makes the page load something.
const RESOURCE_ATTRIBUTES = [
  ['link', 'href'],
  ['script', 'src'],
  ['img', 'src'],
  ['img', 'srcset'],
  ['source', 'src'],
  ['source', 'srcset'],
  ['iframe', 'src'],
  ['embed', 'src'],
  ['object', 'data'],
  ['video', 'src'],
  ['video', 'poster'],
  ['audio', 'src'],
  ['input', 'src'],
  ['image', 'href'],
  ['use', 'href'],
];

test('the page loads only its own files, and each of them exists', () => {
  const loaded = [];
  for (const [tag, attribute] of RESOURCE_ATTRIBUTES) {
    for (const element of document.getElementsByTagName(tag)) {
      if (element.hasAttribute(attribute)) loaded.push(element.getAttribute(attribute));
    }
  }
  assert.ok(loaded.length >= 7);
  for (const reference of loaded) {
    assert.match(reference, /^[a-z0-9_-]+(\/[a-z0-9_.-]+)*\.[a-z]+$/i, `${reference} is a relative path`);
    const file = path.resolve(FRONTEND_DIR, reference);
    assert.ok(file.startsWith(FRONTEND_DIR + path.sep), `${reference} stays inside the page's folder`);
    assert.ok(fs.statSync(file).isFile(), `${reference} exists`);
  }
  for (const sheet of ['styles/main.css', 'styles/calendar.css', 'styles/chart.css']) {
    const css = readFrontendFile(sheet);
    assert.doesNotMatch(css, /@import|url\(\s*['"]?(?!data:)[a-z]+:/i, `${sheet} loads nothing from elsewhere`);
  }
  assert.equal(document.querySelector('base'), null);
});

test('nothing inline that a strict content policy would block', () => {
  for (const script of document.querySelectorAll('script')) {
    assert.ok(script.hasAttribute('src') && script.textContent.trim() === '', 'no inline script');
  }
  assert.equal(document.querySelectorAll('style').length, 0, 'no style element');
  for (const element of document.querySelectorAll('*')) {
    for (const { name, value } of element.attributes) {
      assert.ok(!/^on/i.test(name), `no ${name} handler on <${element.localName}>`);
      assert.notEqual(name, 'style', `no style attribute on <${element.localName}>`);
      assert.doesNotMatch(value, /^\s*javascript:/i, `no script address in ${name}`);
    }
  }
});

test('every custom property the styles use is defined', () => {
  const main = readFrontendFile('styles/main.css');
  const root = main.match(/:root\s*{([^}]*)}/)[1];
  const defined = new Set([...root.matchAll(/(--[a-z0-9-]+)\s*:/g)].map((m) => m[1]));
  assert.ok(defined.has('--app-width') && defined.has('--btn-col'));
  for (const sheet of ['styles/main.css', 'styles/calendar.css', 'styles/chart.css']) {
    for (const [, name] of readFrontendFile(sheet).matchAll(/var\(\s*(--[a-z0-9-]+)/g)) {
      assert.ok(defined.has(name), `${name} used in ${sheet} is defined`);
    }
  }
});

test('the logo is a lossless WebP of 376 by 380 with an alpha channel', () => {
  const data = fs.readFileSync(path.join(FRONTEND_DIR, 'images', 'logo.webp'));
  assert.equal(data.toString('latin1', 0, 4), 'RIFF');
  assert.equal(data.toString('latin1', 8, 12), 'WEBP');
  assert.equal(data.readUInt32LE(4), data.length - 8);
  // Walk the chunks for the lossless bitstream.
  let offset = 12;
  let header = null;
  while (offset + 8 <= data.length) {
    const type = data.toString('latin1', offset, offset + 4);
    const size = data.readUInt32LE(offset + 4);
    if (type === 'VP8L') {
      header = data.subarray(offset + 8, offset + 8 + 5);
      break;
    }
    assert.notEqual(type, 'VP8 ', 'no lossy bitstream');
    offset += 8 + size + (size % 2);
  }
  assert.ok(header, 'a VP8L (lossless) chunk');
  assert.equal(header[0], 0x2f, 'VP8L signature');
  const bits = header.readUInt32LE(1);
  assert.equal((bits & 0x3fff) + 1, 376, 'width');
  assert.equal(((bits >>> 14) & 0x3fff) + 1, 380, 'height');
  assert.equal((bits >>> 28) & 1, 1, 'alpha in use');
});

test('the five scripts run together in one global scope', () => {
  const page = loadPage({ upTo: 'main' });
  try {
    assert.deepEqual(page.consoleMessages, []);
    assert.equal(typeof page.window.parseAmount, 'function');
    assert.equal(typeof page.window.showStatus, 'function');
  } finally {
    page.window.close();
  }
});
