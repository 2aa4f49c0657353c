// Runs the shell's page scripts in Node's JavaScript engine against fake bridge objects
// and checks that each entry point receives exactly the text the shell meant to send, and
// that the navigation script falls back to a full load whenever the page did not route.
// Usage: node page_scripts_in_node.js <corpus program>
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const vm = require('node:vm');

const corpusProgram = process.argv[2];
if (!corpusProgram) {
  console.error('usage: node page_scripts_in_node.js <corpus program>');
  process.exit(2);
}

// The text the page should receive: the engine's own UTF-8 decoder reads ill-formed bytes
// as U+FFFD, and the shell promises the page exactly what that decoder reads.
const textOf = (hex) => Buffer.from(hex, 'hex').toString('utf8');

// The script's bytes must be valid UTF-8: decoding and encoding again gives them back.
function scriptOf(hex) {
  const bytes = Buffer.from(hex, 'hex');
  const text = bytes.toString('utf8');
  assert.ok(Buffer.from(text, 'utf8').equals(bytes), 'the script is not valid UTF-8');
  return text;
}

const context = vm.createContext({});

// Runs `script` with `window` set to a fresh fake page, and answers what happened.
function run(script, bridge) {
  const page = { calls: [], loads: [] };
  context.window = {
    location: { assign: (href) => page.loads.push(href) },
  };
  if (bridge) context.window.__NOXA_DESKTOP__ = bridge(page);
  page.value = vm.runInContext(script, context);
  return page;
}

// The page variants each script meets: a bridge that handles the call, one that declines
// or throws, and a page with no bridge object at all.
const recording = (name, answer) => (page) => ({
  [name]: (...args) => {
    page.calls.push(args);
    if (answer instanceof Error) throw answer;
    return answer;
  },
});

const checks = {
  navigate(script, [hrefHex]) {
    const href = textOf(hrefHex);
    const routed = run(script, recording('__navigate', true));
    assert.deepEqual(routed.calls, [[href]]);
    assert.deepEqual(routed.loads, [], 'a handled navigation must not also load the page');

    for (const answer of [false, undefined, new Error('subscriber threw')]) {
      const declined = run(script, recording('__navigate', answer));
      assert.deepEqual(declined.calls, [[href]]);
      assert.deepEqual(declined.loads, [href], 'an unhandled navigation must load the address');
    }
    const bare = run(script, null);
    assert.deepEqual(bare.loads, [href], 'a page without the bridge must still navigate');
    const noEntry = run(script, () => ({}));
    assert.deepEqual(noEntry.loads, [href]);
  },
  theme(script, [schemeHex]) {
    const scheme = textOf(schemeHex);
    assert.deepEqual(run(script, recording('__theme', undefined)).calls, [[scheme]]);
    assert.deepEqual(run(script, recording('__theme', new Error('threw'))).calls, [[scheme]]);
    const bare = run(script, null);
    assert.equal(bare.value, undefined);
    assert.deepEqual(bare.loads, []);
  },
  call(script, [idHex, actionHex]) {
    const id = textOf(idHex);
    const action = textOf(actionHex);
    const handled = run(script, recording('__callAction', 'page answer'));
    assert.deepEqual(handled.calls, [[id, action]]);
    assert.equal(handled.value, 'page answer');
    const threw = run(script, recording('__callAction', new Error('threw')));
    assert.deepEqual(threw.calls, [[id, action]]);
    assert.equal(threw.value, false);
    assert.equal(run(script, null).value, false);
  },
  wake(script) {
    assert.deepEqual(run(script, recording('__wake', undefined)).calls, [[]]);
    run(script, recording('__wake', new Error('threw')));
    run(script, null);
  },
};

const lines = execFileSync(corpusProgram, { maxBuffer: 1 << 30 }).toString('latin1').split('\n');
const seen = {};
let failures = 0;
for (const line of lines) {
  if (line === '') continue;
  const [kind, scriptHex, ...argumentHexes] = line.split('\t');
  const check = checks[kind];
  assert.ok(check, `unknown case kind ${kind}`);
  try {
    check(scriptOf(scriptHex), argumentHexes);
  } catch (error) {
    failures += 1;
    if (failures <= 10) {
      console.error(`${kind} with ${JSON.stringify(argumentHexes.map(textOf))} failed:`);
      console.error(`  script: ${JSON.stringify(textOf(scriptHex))}`);
      console.error(`  ${error.message.split('\n').join('\n  ')}`);
    }
  }
  seen[kind] = (seen[kind] || 0) + 1;
}

for (const kind of Object.keys(checks)) assert.ok(seen[kind] > 0, `the corpus has no ${kind} case`);
if (failures > 0) {
  console.error(`${failures} page script cases failed`);
  process.exit(1);
}
console.log(`page scripts hand every argument over unchanged (${JSON.stringify(seen)})`);
