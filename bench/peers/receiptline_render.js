// Renders the sample receipt with receiptline COUNT times, each time writing the result to
// OUTPUT, and prints the median time of one render and write in microseconds.
// In escpos mode the printer is an ESC/POS printer with the PC852 table (the table vexla's
// escpos printer selects by default) and a cutter, and the commands are written as bytes.
//   node receiptline_render.js text|svg|escpos COUNT OUTPUT
'use strict';
const fs = require('fs');
const path = require('path');
const receiptline = require('receiptline');

const [mode, countText, output] = process.argv.slice(2);
const count = Number(countText);
if (!['text', 'svg', 'escpos'].includes(mode) || !(count > 0) || !output) {
  console.error('usage: node receiptline_render.js text|svg|escpos COUNT OUTPUT');
  process.exit(2);
}
const doc = fs.readFileSync(path.join(__dirname, 'receipt.receipt'), 'utf8');
const printer = mode === 'escpos'
  ? { cpl: 40, encoding: 'cp852', command: 'escpos', cutting: true }
  : { cpl: 40, encoding: 'multilingual', command: mode };

// ESC/POS commands come as a string of bytes, one character each.
const render = mode === 'escpos'
  ? () => fs.writeFileSync(output, receiptline.transform(doc, printer), 'latin1')
  : () => fs.writeFileSync(output, receiptline.transform(doc, printer));
for (let i = 0; i < Math.min(count, 50); i++) render();  // let the JIT settle
const times = [];
for (let i = 0; i < count; i++) {
  const start = process.hrtime.bigint();
  render();
  times.push(Number(process.hrtime.bigint() - start) / 1000);
}
times.sort((a, b) => a - b);
console.log(times[Math.floor(times.length / 2)].toFixed(1));
