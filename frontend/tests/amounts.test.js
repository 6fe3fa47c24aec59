'use strict';
// The one table of amounts as people write them, which the command line's tests read too: the
// page must read every case as the table says, so that the window and the command line never
// take the same text for different amounts.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage } = require('./helpers/page');

const TABLE = path.resolve(__dirname, '..', '..', 'testdata', 'amounts.json');
const { cases } = JSON.parse(fs.readFileSync(TABLE, 'utf8'));
const w = loadPage({ upTo: 'utils' }).window;

test('the shared table of amounts is read as it says', () => {
  assert.ok(cases.length > 50, 'the table is there');
  for (const [text, plain] of cases) {
    const label = JSON.stringify(text);
    if (plain === null) {
      assert.equal(w.parseAmount(text), null, label);
      continue;
    }
    assert.equal(w.normaliseAmount(text), plain, label);
    // The page takes positive amounts only; zero and below are the service's to refuse.
    const amount = Number(plain);
    assert.equal(w.parseAmount(text), amount > 0 ? amount : null, label);
  }
});
