// Pipes addresses through the noxa-url tool and checks the origin policy's keys of each
// record: the tool is how a developer asks the shell what it makes of an address, so its
// answers must be the policy's own.
// Usage: node noxa_url_policy.js <noxa-url> <product host> <app-asset scheme>
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');

const [tool, productHost, assetScheme] = process.argv.slice(2);
if (!tool || !productHost || !assetScheme) {
  console.error('usage: node noxa_url_policy.js <noxa-url> <product host> <app-asset scheme>');
  process.exit(2);
}
const product = `https://${productHost}`;
const fill = (text) => text.replaceAll('{product}', productHost).replaceAll('{asset}', assetScheme);

const navigation = (action, url = null) => ({ action, url });
const permitted = { ok: true };
const refused = (error) => ({ ok: false, error: fill(error) });

// [input, product, localShell, resolve, deepLink, navigation, permit]
const cases = [
  ['https://{product}/x', true, false, `${product}/x`, null, navigation('allow'), permitted],
  ['https://app.{product}:8443/', true, false, `https://app.${productHost}:8443/`, null, navigation('allow'), permitted],
  ['{asset}://localhost/index.html', false, true, null, null, navigation('allow'), permitted],
  ['http://{asset}.localhost/index.html', false, false, null, null, navigation('system'),
    refused('origin not permitted: http://{asset}.localhost')],
  ['noxa://tickets/7?tab=open#top', false, false, `${product}/tickets/7?tab=open#top`,
    `${product}/tickets/7?tab=open#top`, navigation('navigate', `${product}/tickets/7?tab=open#top`),
    refused('origin not permitted: null')],
  ['noxa:tickets', false, false, null, null, navigation('refuse'), refused('origin not permitted: null')],
  ['http://{product}/', false, false, null, null, navigation('system'), refused('origin not permitted: http://{product}')],
  ['https://other.example:8080/x', false, false, null, null, navigation('system'),
    refused('origin not permitted: https://other.example:8080')],
  ['mailto:someone@example.com', false, false, null, null, navigation('system'), refused('origin not permitted: null')],
  ['about:blank', false, false, null, null, navigation('allow'), refused('origin not permitted: null')],
  ['data:text/html,x', false, false, null, null, navigation('refuse'), refused('origin not permitted: null')],
  // Inputs that do not parse on their own: only the href resolution has an answer.
  ['/tickets', false, false, `${product}/tickets`, null, null, null],
  ['//elsewhere.example/x', false, false, null, null, null, null],
  ['', false, false, null, null, null, null],
];

const inputs = cases.map(([input]) => fill(input));
const output = execFileSync(tool, { input: inputs.join('\n') + '\n' }).toString('utf8');
const records = output.split('\n').filter((line) => line !== '').map((line) => JSON.parse(line));
assert.equal(records.length, cases.length, 'one record a line');

const keys = ['product', 'localShell', 'resolve', 'deepLink', 'navigation', 'permit'];
let failures = 0;
cases.forEach(([, ...expected], index) => {
  const record = records[index];
  const actual = Object.fromEntries(keys.map((key) => [key, record[key]]));
  const wanted = Object.fromEntries(keys.map((key, position) => [key, expected[position]]));
  try {
    assert.equal(record.input, inputs[index]);
    assert.deepEqual(Object.keys(record).slice(-keys.length), keys, 'the policy keys come last, in order');
    assert.deepEqual(actual, wanted);
  } catch (error) {
    failures += 1;
    console.error(`${JSON.stringify(inputs[index])}: ${error.message}`);
  }
});
if (failures > 0) process.exit(1);
console.log(`noxa-url answers the origin policy's keys for ${cases.length} addresses`);
