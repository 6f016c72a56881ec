'use strict';
// Writes cases.jsonl: reference answers for the CSV row splitting, computed with the
// ECMAScript regular expressions the field matching must agree with. Run: node make_fixture.js
//
// Each line is a JSON array:
//   [setUp, "row", text, answer]     answer: list of fields | null (incomplete) | error message
//   [setUp, "lines", lines, answer]  answer: list of rows | error message
// Quoted fields are given raw: doubled quotes stay doubled.

const fs = require('fs');
const path = require('path');

const SET_UPS = {
  comma: { separator: ',', quote: '"', allowMultiline: true },
  semicolon: { separator: ';', quote: '"', allowMultiline: false },
  tsv: { separator: '\t', quote: '"', allowMultiline: false },
  tabFallback: { separator: '\t', quote: '\x1b', allowMultiline: false },
};

// The field is matched at the very start of the remainder and nowhere else: the sticky flag
// does exactly that. A "^" anchor would not, since in multi-line mode it also matches after
// every line terminator.
function matchAtStart(regex, text) {
  regex.lastIndex = 0;
  return regex.exec(text);
}

function parseIncompleteRow(setUp, text) {
  const s = setUp.separator;
  const q = setUp.quote;
  const unquoted = new RegExp('([^' + q + s + ']+)(?:' + s + '|$)', 'my');
  const quoted = new RegExp(q + '((?:' + q + '{2}|[^' + q + '])*)' + q + '(?:' + s + '|$)', 'my');
  const separator = new RegExp(s, 'y');
  const quote = new RegExp(q, 'y');
  const fields = [];
  let rest = text;
  for (;;) {
    if (rest.length === 0) return fields;
    let m;
    if ((m = matchAtStart(separator, rest))) {
      fields.push('');
    } else if ((m = matchAtStart(unquoted, rest)) || (m = matchAtStart(quoted, rest))) {
      fields.push(m[1]);
    } else if (matchAtStart(quote, rest)) {
      return null;
    } else {
      throw new Error('Invalid row!');
    }
    rest = rest.substring(m[0].length);
  }
}

function parseLines(setUp, lines) {
  const rows = [];
  let pending = null;
  for (const line of lines) {
    if (pending === null) {
      const row = parseIncompleteRow(setUp, line);
      if (row !== null) rows.push(row);
      else if (!setUp.allowMultiline) throw new Error('Invalid row!');
      else pending = line;
    } else {
      pending = pending + '\r\n' + line;
      const row = parseIncompleteRow(setUp, pending);
      if (row !== null) {
        rows.push(row);
        pending = null;
      }
    }
  }
  if (pending !== null) throw new Error('incomplete or invalid last row');
  return rows;
}

function answer(compute) {
  try {
    return compute();
  } catch (e) {
    return e.message;
  }
}

// Small deterministic generator, so the fixture only changes when this script does.
let seed = 20220922;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];

function pieces(setUp, withLineBreaks) {
  const s = setUp.separator;
  const q = setUp.quote;
  const list = [s, s, q, q, q + q, 'a', 'b', 'é', ' ', '\u2028', '\u2029', 'ab', q + s, s + q, ',', ';'];
  if (withLineBreaks) list.push('\r', '\n', '\r\n');
  return list;
}

function randomText(setUp, maxPieces, withLineBreaks) {
  const list = pieces(setUp, withLineBreaks);
  const count = Math.floor(random() * (maxPieces + 1));
  let text = '';
  for (let i = 0; i < count; i++) text += pick(list);
  return text;
}

// Lines of a file in which quoted fields may open on one line and close on a later one.
function multiLineTexts(setUp) {
  const s = setUp.separator;
  const q = setUp.quote;
  const opening = () => pick(['', 'a' + s, s]) + q + pick(['', 'a', q + q, s, 'é' + s]);
  // Mostly lines that keep the field open; now and then a stray quote that spoils it.
  const middle = () =>
    random() < 0.85 ? pick(['', 'b', s, q + q, 'b' + s + 'c', '\u2028']) : pick([q + q + q + 'a', q + 'x']);
  const closing = () =>
    pick(['', 'c', q + q]) + q +
    (random() < 0.85 ? pick(['', s, s + 'd', s + 'd' + s + 'e', s + q + 'e' + q, '\u2029h']) : pick(['g', q]));
  const lines = [];
  const count = 1 + Math.floor(random() * 2);
  for (let i = 0; i < count; i++) {
    if (random() < 0.3) lines.push(pick(['a' + s + 'b', '', s]));
    lines.push(opening());
    const inner = Math.floor(random() * 3);
    for (let j = 0; j < inner; j++) lines.push(middle());
    if (random() < 0.85) lines.push(closing());
  }
  return lines;
}

// Rows shaped like real ones: fields, some quoted, joined by separators, then a little noise.
function shapedText(setUp) {
  const s = setUp.separator;
  const q = setUp.quote;
  const fields = [];
  const count = 1 + Math.floor(random() * 4);
  for (let i = 0; i < count; i++) {
    let body = '';
    const length = Math.floor(random() * 4);
    for (let j = 0; j < length; j++) body += pick(['a', 'b', 'é', ' ', '\u2028']);
    body += pick(['', s, q + q, '\n', 'é']);
    fields.push(random() < 0.5 ? q + body.split(q).join(q + q) + q : body.split(q).join(''));
  }
  let text = fields.join(s);
  if (random() < 0.4) text += pick([s, q, 'a', q + 'a', '\n', '\r\n' + q, '\u2028' + q]);
  return text;
}

function edgeTexts(setUp) {
  const s = setUp.separator;
  const q = setUp.quote;
  const raw = [
    '', 's', 'ss', 'a', 'asbs', 'asb', 'sa', 'ssa', 'qaq', 'qasbq', 'qaqqbq', 'qq', 'qqq', 'qqqq',
    'qqqqq', 'qaqb', 'qaqsb', 'aqb', 'qa', 'q', 'aq', 'a\nq', 'a\rq', 'a\r\nqbq', 'ab\u2028qxq',
    'a\u2029bq', 'qaq\u2028b', 'qaq\nb', 'qaq\r', 'qa\nbq', 'é\u2028é', 'ésqéq', 'qéqqq', ' a s b ',
    'qaqs', 'qaqss', 'sqaq', 'qa\u2028', 'a\u2028bsc', 'qqsqq', 'qqqsq', 'qsq', 'qsqsqsq',
  ];
  return raw.map((t) => t.replace(/s/g, s).replace(/q/g, q));
}

const out = [];
const seen = new Set();
function add(name, kind, input) {
  const key = name + '\u0000' + kind + '\u0000' + JSON.stringify(input);
  if (seen.has(key)) return;
  seen.add(key);
  const setUp = SET_UPS[name];
  const result = kind === 'row'
    ? answer(() => parseIncompleteRow(setUp, input))
    : answer(() => parseLines(setUp, input));
  out.push(JSON.stringify([name, kind, input, result]));
}

for (const name of Object.keys(SET_UPS)) {
  const setUp = SET_UPS[name];
  for (const text of edgeTexts(setUp)) add(name, 'row', text);
  for (let i = 0; i < 550; i++) add(name, 'row', randomText(setUp, 8, true));
  for (let i = 0; i < 250; i++) add(name, 'row', shapedText(setUp));
  for (let i = 0; i < 200; i++) {
    const lines = [];
    const count = 1 + Math.floor(random() * 4);
    for (let j = 0; j < count; j++) {
      lines.push(random() < 0.5 ? shapedText(setUp).replace(/[\r\n]/g, '') : randomText(setUp, 5, false));
    }
    add(name, 'lines', lines);
  }
  for (let i = 0; i < 150; i++) add(name, 'lines', multiLineTexts(setUp));
}

fs.writeFileSync(path.join(__dirname, 'cases.jsonl'), out.join('\n') + '\n');
console.log(`${out.length} cases written`);
