#!/usr/bin/env node
// Writes number_to_text.tsv: one double per line as its 16 hexadecimal IEEE-754 bits,
// a tab, and String(x) as this ECMAScript engine writes it. Run with Debian's `node`;
// the generator is seeded, so the output is the same on every run.
'use strict';
const fs = require('fs');
const path = require('path');

let state = 0x9e3779b97f4a7c15n;
function nextU64() { // splitmix64
  state = (state + 0x9e3779b97f4a7c15n) & 0xffffffffffffffffn;
  let z = state;
  z = ((z ^ (z >> 30n)) * 0xbf58476d1ce4e5b9n) & 0xffffffffffffffffn;
  z = ((z ^ (z >> 27n)) * 0x94d049bb133111ebn) & 0xffffffffffffffffn;
  return z ^ (z >> 31n);
}
function nextInt(n) { return Number(nextU64() % BigInt(n)); }

const view = new DataView(new ArrayBuffer(8));
function fromBits(bits) { view.setBigUint64(0, bits); return view.getFloat64(0); }
function toBits(x) { view.setFloat64(0, x); return view.getBigUint64(0); }
function step(x, ulps) { // x moved by whole ulps, for positive finite x
  return fromBits(toBits(x) + BigInt(ulps));
}

const values = [];
const add = (x) => { if (Number.isFinite(x)) { values.push(x); values.push(-x); } };

// Fixed landmarks.
[0, 1, 0.1, 0.1 + 0.2, 5e-324, Number.MAX_VALUE, Number.MIN_VALUE * 2 ** 52, 2 ** 53,
 2 ** 53 + 2, 2 ** 63, 2 ** 64, 1e21, 1e-6, 1e-7, 123456789012345680000, 1 / 3, Math.PI]
  .forEach(add);
// Boundaries of plain notation, a few ulps either side.
for (const edge of [1e21, 1e20, 1e-6, 1e-7, 1e-5, 999999999999999900000]) {
  for (let u = -3; u <= 3; ++u) add(step(edge, u));
}
// Powers of ten and their neighbours over the whole range.
for (let e = -323; e <= 308; ++e) {
  const p = Number('1e' + e);
  add(p);
  if (e % 3 === 0) add(step(p, 1));
}
// Uniform bit patterns (NaN and the infinities skipped by add).
for (let i = 0; i < 900; ++i) add(fromBits(nextU64() & 0x7fffffffffffffffn));
// Subnormals.
for (let i = 0; i < 150; ++i) add(fromBits(nextU64() & 0x000fffffffffffffn));
// Short decimals of every magnitude: up to 17 significant digits.
for (let i = 0; i < 700; ++i) {
  const digits = 1 + nextInt(17);
  let mantissa = String(1 + nextInt(9));
  for (let d = 1; d < digits; ++d) mantissa += String(nextInt(10));
  add(Number(mantissa + 'e' + (nextInt(640) - 330)));
}
// Whole numbers, including ones stored as reals beyond 2^53.
for (let i = 0; i < 150; ++i) add(Number(nextU64() >> BigInt(nextInt(64))));

const seen = new Set();
const lines = [];
for (const x of values) {
  const hex = toBits(x).toString(16).padStart(16, '0');
  if (!seen.has(hex)) {
    seen.add(hex);
    lines.push(hex + '\t' + String(x));
  }
}
fs.writeFileSync(path.join(__dirname, 'number_to_text.tsv'), lines.join('\n') + '\n');
console.log(`${lines.length} lines written`);
