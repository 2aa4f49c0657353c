#!/usr/bin/env node
// Differential check of the shell's URL parser against Node.js's built-in WHATWG URL.
//
// A seeded mix of inputs (mutated conformance inputs, generated URL-like strings, IDNA and
// IPv4/IPv6 hosts, very long inputs, hostile code points) goes to both parsers: Node's
// `new URL(input)` and the `noxa-url` tool, one input a line. Every disagreement in href,
// host or origin is reported. Node 20's parser predates a few recent changes of the URL
// Standard; those classes are recognised by the exact shape of the difference, reported
// apart and do not fail the check. Any other disagreement fails it, and so does a class
// whose count in the pinned run (the seed and count CTest uses) is not the one written
// beside it: a regression that a class's shape happens to explain still shows.
//
//   node url_differential.mjs --tool path/to/noxa-url --data path/to/conformance/url
//                             [--count 20000] [--seed 1] [--show 20]

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import url from 'node:url';

// ---- Arguments ----

const options = { count: 20000, seed: 1, show: 20, tool: null, data: null };
for (let index = 2; index < process.argv.length; index += 2) {
  const name = process.argv[index].replace(/^--/, '');
  const value = process.argv[index + 1];
  if (!(name in options) || value === undefined) {
    console.error(`unknown or incomplete option: ${process.argv[index]}`);
    process.exit(2);
  }
  options[name] = ['count', 'seed', 'show'].includes(name) ? Number(value) : value;
}
if (!options.tool || !options.data) {
  console.error('usage: url_differential.mjs --tool NOXA_URL --data CONFORMANCE_DIR [--count N] [--seed S]');
  process.exit(2);
}

// ---- A seeded generator ----

let state = options.seed >>> 0 || 1;
function random() {
  // mulberry32: small, fast and the same on every machine for a given seed.
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const integer = (limit) => Math.floor(random() * limit);
const pick = (items) => items[integer(items.length)];
const chance = (probability) => random() < probability;
const repeat = (count, make) => Array.from({ length: count }, make).join('');

const conformanceInputs = JSON.parse(
  fs.readFileSync(path.join(options.data, 'urltestdata.json'), 'utf8'),
)
  .filter((test) => typeof test === 'object')
  .flatMap((test) => (test.base ? [test.input, test.base] : [test.input]))
  .map((input) => input.replace(/[\r\n]/g, ''));

const specialPieces = [
  '/', '\\', '?', '#', '@', ':', '[', ']', '%', '.', ';', '=', '&', '+', '$', ',', '!', "'",
  '(', ')', '*', '<', '>', '"', '`', '{', '}', '|', '^', '~', ' ', '\t', '\0', '\x01', '\x1f',
  '\x7f', '\u00df', '\u03b2', '\u200d', '\u200c', '\u3002', '\uff0e', '\ufeff', '\u00ad',
  '\u0661', '\u05d0', '\u{1f600}', '\ufffd', '\u2028', '\u0085', '\u00a0', 'xn--', '0x',
  '%2e', '%2E', '%00', '%zz', '%41', '%e2%80%ae', '%c3%9f', '%25', '..', '//', 'C:', 'C|',
  '::', '0', '255', '4294967296', '\u00e9', '\u0130', '\u212a', '\ufb01',
];

const unicodeLabels = [
  'b\u00fccher', '\u03b2\u03cc\u03bb\u03bf\u03c2', '\u0645\u062b\u0627\u0644', '\u4f8b\u3048',
  '\u0440\u0444', 'fa\u00df', '\u00e9t\u00e9', '\u2665', '\ud55c\uad6d', '\u0915\u0916',
  '\u05d0\u05d1', 'a\u200db', '\u0661\u0662', 'ex\u00adample', '\uff45\uff58', '\u2488',
  '\u00bd', '\u2163', '\u0130stanbul', 'K\u212a', 'stra\u00dfe', '\u0131', '\u{1d400}',
  'xn--nxasmm1c', 'xn--bcher-kva', 'xn--zca', 'xn--a', 'xn--', 'XN--BCHER-KVA',
];

const asciiWords = ['noxa', 'example', 'a', 'tickets', '42', 'www', 'localhost', 'test', 'x-y',
  'under_score', 'UPPER', '0', '1e', 'ff', 'com', 'org', 'sub'];

function ipv4Number() {
  const value = pick([integer(256), integer(65536), integer(2 ** 32), 2 ** 32 + integer(10), 0]);
  switch (integer(4)) {
    case 0: return '0x' + value.toString(16);
    case 1: return '0' + value.toString(8);
    case 2: return '0X' + value.toString(16).toUpperCase();
    default: return String(value);
  }
}

function ipv4Host() {
  const parts = Array.from({ length: 1 + integer(5) }, ipv4Number);
  let host = parts.join('.');
  if (chance(0.15)) host += '.';
  if (chance(0.05)) host = pick(['0x', '0x.0x', '1.2.3.4.', '1..2', '.1.2', '09', '0x1g', '1.2.3.0x']);
  return host;
}

function ipv6Host() {
  const pieces = Array.from({ length: 1 + integer(8) }, () => integer(65536).toString(16));
  let text = pieces.join(':');
  if (chance(0.5)) {
    const at = integer(pieces.length + 1);
    text = [...pieces.slice(0, at), '', ...pieces.slice(at)].join(':');
    if (at === 0) text = ':' + text;
    if (at === pieces.length) text += ':';
  }
  if (chance(0.2)) text += ':' + [integer(256), integer(256), integer(300), integer(256)].join('.');
  if (chance(0.1)) text = pick(['::', '::1', '1::', ':::', '::ffff:1.2.3.4', '1:2:3:4:5:6:7:8:9',
    '::1.2.3', 'g::', '0:0:0:0:0:0:0:0', '1:0:0:1:0:0:0:1', '::%31', 'v1.x']);
  if (chance(0.2)) text = text.toUpperCase();
  return '[' + text + ']';
}

function domainHost() {
  const labels = Array.from({ length: 1 + integer(4) }, () => {
    if (chance(0.3)) return pick(unicodeLabels);
    if (chance(0.1)) return pick(specialPieces);
    return pick(asciiWords);
  });
  let host = labels.join(pick(['.', '.', '.', '\u3002', '\uff0e', '%2e']));
  if (chance(0.1)) host += '.';
  if (chance(0.1)) host = encodeURIComponent(host).replace(/%2E/g, '.');
  return host;
}

function host() {
  switch (integer(6)) {
    case 0: return ipv4Host();
    case 1: return ipv6Host();
    case 2: return '';
    default: return domainHost();
  }
}

function generatedUrl() {
  const scheme = pick(['http', 'https', 'HTTPS', 'ws', 'wss', 'ftp', 'file', 'noxa', 'data',
    'blob', 'javascript', 'mailto', 'sc', 'a+b-c.d', '', 'h ttp', 'web+demo']);
  const separator = pick(['://', '://', '://', ':', ':/', ':///', ':\\\\', '', '//', ':\\/', ':/\\']);
  let text = scheme + separator;
  if (chance(0.15)) {
    text += repeat(1 + integer(3), () => pick([...asciiWords, ...specialPieces]));
    if (chance(0.5)) text += ':' + repeat(integer(3), () => pick([...asciiWords, ...specialPieces]));
    text += '@';
  }
  text += host();
  if (chance(0.3)) text += ':' + pick(['', '80', '443', '0', '65535', '65536', '08080', '1a', String(integer(100000))]);
  const segments = integer(5);
  for (let index = 0; index < segments; index += 1) {
    text += pick(['/', '/', '\\']) + pick(['.', '..', '%2e', '%2E%2e', '.%2e', ...asciiWords,
      ...specialPieces, ...unicodeLabels]);
  }
  if (chance(0.3)) text += '?' + repeat(integer(4), () => pick([...asciiWords, ...specialPieces]));
  if (chance(0.3)) text += '#' + repeat(integer(4), () => pick([...asciiWords, ...specialPieces]));
  if (chance(0.1)) text = pick([' ', '\t', '\x00', '\x1f']) + text + pick([' ', '\t', '']);
  return text;
}

function mutate(text) {
  const codePoints = Array.from(text);
  const operations = 1 + integer(4);
  for (let step = 0; step < operations; step += 1) {
    const at = integer(codePoints.length + 1);
    switch (integer(6)) {
      case 0: codePoints.splice(at, 0, pick(specialPieces)); break;
      case 1: codePoints.splice(at, 1 + integer(3)); break;
      case 2: codePoints.splice(at, 1, pick(specialPieces)); break;
      case 3: codePoints.splice(at, 0, ...codePoints.slice(integer(codePoints.length), integer(codePoints.length))); break;
      case 4: codePoints.splice(at, 0, pick(unicodeLabels)); break;
      default: codePoints.splice(at, 0, chance(0.5) ? host() : pick(conformanceInputs)); break;
    }
  }
  return codePoints.join('');
}

function longInput() {
  const count = 500 + integer(5000);
  return pick([
    () => 'https://noxa.example/' + repeat(count, () => 'a/'),
    () => 'https://noxa.example' + '/..'.repeat(count),
    () => 'http://' + 'a'.repeat(count) + '.com/',
    () => 'http://' + repeat(count / 10, () => 'ab.') + 'com/',
    () => 'https://' + '\u00e9'.repeat(count) + '/',
    () => 'https://h/?' + '%'.repeat(count),
    () => 'https://' + '@'.repeat(count) + 'h/',
    () => 'https://h:' + '0'.repeat(count) + '1/',
    () => 'sc:' + ' '.repeat(count) + '?x',
    () => 'file:///' + 'C|/'.repeat(count),
    () => 'http://[' + '1:'.repeat(count) + ']/',
    () => 'https://h/#' + '\u{1f600}'.repeat(count),
    () => '\\'.repeat(count) + 'x',
  ])();
}

function hostileInput() {
  const length = 1 + integer(60);
  let text = '';
  for (let index = 0; index < length; index += 1) {
    let codePoint;
    switch (integer(4)) {
      case 0: codePoint = integer(0x80); break;
      case 1: codePoint = integer(0x800); break;
      case 2: codePoint = integer(0x10000); break;
      default: codePoint = integer(0x110000); break;
    }
    // Lone surrogates become U+FFFD on both sides (Node's USVString conversion and the
    // UTF-8 encoding of the tool's input); line breaks cannot be fed line by line.
    if (codePoint === 0x0a || codePoint === 0x0d) codePoint = 0x20;
    text += String.fromCodePoint(codePoint);
  }
  return chance(0.5) ? pick(['https://', 'http://', 'file:', 'sc://', '']) + text : text;
}

function nextInput() {
  const roll = random();
  let input;
  if (roll < 0.15) input = pick(conformanceInputs);
  else if (roll < 0.45) input = mutate(pick(conformanceInputs));
  else if (roll < 0.80) input = generatedUrl();
  else if (roll < 0.85) input = mutate(generatedUrl());
  else if (roll < 0.87) input = longInput();
  else input = hostileInput();
  return input.replace(/[\r\n]/g, '');
}

// ---- Both parsers ----

const inputs = Array.from({ length: options.count }, nextInput);

function nodeParse(input) {
  try {
    const url = new URL(input);
    return { href: url.href, host: url.hostname, origin: url.origin, pathname: url.pathname,
      search: url.search, hash: url.hash, protocol: url.protocol };
  } catch {
    return null;
  }
}

const run = spawnSync(options.tool, [], {
  input: inputs.join('\n') + '\n',
  maxBuffer: 2 ** 31 - 1,
});
if (run.status !== 0) {
  console.error(`noxa-url exited with ${run.status} (signal ${run.signal}): ${run.stderr}`);
  process.exit(1);
}
const lines = run.stdout.toString('utf8').split('\n');
if (lines.length - 1 !== inputs.length) {
  console.error(`noxa-url answered ${lines.length - 1} lines for ${inputs.length} inputs`);
  process.exit(1);
}

function oursOf(line) {
  const record = JSON.parse(line);
  if (record.href === null) return null;
  const components = record.components;
  return { href: record.href, host: components.host ?? '', origin: record.origin,
    scheme: components.scheme, path: components.path, query: components.query,
    fragment: components.fragment };
}

// ---- Known differences ----
// Node 20's parser predates a few changes of the URL Standard, has a few faults of its own,
// and runs its own IDNA code where the shell runs the platform's ICU (the ICU the web
// engine links too). Each class below recognises its difference by its exact shape: it
// rewrites the shell's answer the way Node would give it, and the result must then agree
// with Node exactly. Path classes rewrite only the path.

// The shell's href split around its path, so that a class can put another path in.
function withPath(ours, path) {
  const suffix = (ours.query !== null ? '?' + ours.query : '') +
    (ours.fragment !== null ? '#' + ours.fragment : '');
  const prefix = ours.href.slice(0, ours.href.length - suffix.length - ours.path.length);
  return { ...ours, path, href: prefix + path + suffix };
}

const specialSchemes = new Set(['http', 'https', 'ws', 'wss', 'ftp', 'file']);

// The Standard's own dot-segment handling, for a path Node left unresolved.
function removeDotSegments(pathname) {
  const segments = pathname.split('/').slice(1);
  const output = [];
  segments.forEach((segment, index) => {
    const last = index === segments.length - 1;
    if (/^(\.|%2e)(\.|%2e)$/i.test(segment)) {
      output.pop();
      if (last) output.push('');
    } else if (/^(\.|%2e)$/i.test(segment)) {
      if (last) output.push('');
    } else {
      output.push(segment);
    }
  });
  return output.map((segment) => '/' + segment).join('');
}

// A rewritten answer that stands for "the parse fails".
const null_result = { failed: true };

const knownClasses = [
  {
    name: 'opaque-path-space',
    expected: 54,
    reason: 'Standard change: a space that ends an opaque path before "?" or "#" is encoded ' +
      'as %20 (Node 20 keeps the space)',
    applies(node, ours) {
      if (!node || !ours || ours.host !== '' || ours.path.startsWith('/')) return null;
      if (!ours.path.endsWith('%20') || (ours.query === null && ours.fragment === null)) return null;
      return withPath(ours, ours.path.slice(0, -3) + ' ');
    },
  },
  {
    name: 'path-caret',
    expected: 74,
    reason: 'Standard change: the path percent-encode set holds "^" (Node 20 leaves it)',
    applies(node, ours) {
      if (!node || !ours || !node.pathname.includes('^')) return null;
      // Undo exactly the encodings that stand where Node has a "^".
      let path = '';
      let at = 0;
      for (const c of node.pathname) {
        if (c === '^' && ours.path.startsWith('%5E', at)) {
          path += '^';
          at += 3;
        } else {
          path += ours.path.slice(at, at + c.length);
          at += c.length;
        }
      }
      return at === ours.path.length ? withPath(ours, path) : null;
    },
  },
  {
    name: 'ascii-xn-label',
    expected: 70,
    reason: 'Standard change: an ASCII host is only lower-cased, so an "xn--" label that is ' +
      'not valid Punycode no longer fails the parse (Node 20 rejects it)',
    applies(node, ours, context) {
      if (!ours || ours.failed) return null;
      // Either Node rejects the input for the host, or (a blob URL) for the host of the
      // URL inside it, whose origin the blob URL takes.
      const blobOrigin = node && ours.scheme === 'blob' && node.origin === 'null' &&
        ours.origin !== 'null';
      if (node && !blobOrigin) return null;
      const host = blobOrigin ? ours.origin.replace(/^[a-z]+:\/\//, '').replace(/:\d+$/, '') : ours.host;
      if (!/^[\x00-\x7f]*$/.test(host)) return null;
      if (!host.split('.').some((label) => label.startsWith('xn--'))) return null;
      // With every "xn--" turned into "xa--", Node must accept the input and agree with
      // the shell's href (so turned too): then the label alone made the difference.
      // The other classes may still apply to what remains (a "^" in the path, say).
      const swap = (text) => (typeof text === 'string' ? text.replace(/([xX])[nN]--/g, '$1a--') : text);
      const swapped = nodeParse(swap(context.input));
      if (!swapped) return null;
      const oursSwapped = Object.fromEntries(Object.entries(ours).map(([key, value]) => [key, swap(value)]));
      const agreeing = agrees(swapped, oursSwapped) ||
        explain(swapped, oursSwapped, { ...context, without: 'ascii-xn-label' }) !== null;
      if (!agreeing) return null;
      return blobOrigin ? { ...ours, origin: 'null' } : null_result;
    },
  },
  {
    name: 'node-dot-dot-empty-path',
    expected: 8,
    reason: 'Node 20 fault: for a non-special URL whose path ends in ".." and empties, Node ' +
      'drops the empty segment the path state appends (so "sc:/.." gives "sc:" for "sc:/")',
    applies(node, ours) {
      if (!node || !ours || specialSchemes.has(ours.scheme) || ours.path !== '/') return null;
      return node.pathname === '' ? withPath(ours, '') : null;
    },
  },
  {
    name: 'node-unresolved-dot-segment',
    expected: 2,
    reason: 'Node 20 fault: a "." or ".." segment stays in the path (seen after a segment ' +
      'that ends in ":"); resolving it gives the shell\'s path',
    applies(node, ours) {
      if (!node || !ours || !node.pathname.startsWith('/')) return null;
      if (!node.pathname.split('/').some((segment) => /^(\.|%2e){1,2}$/i.test(segment))) return null;
      return removeDotSegments(node.pathname) === ours.path ? withPath(ours, node.pathname) : null;
    },
  },
  {
    name: 'node-drive-letter-prefix',
    expected: 0,
    reason: 'Node 20 fault: in a file URL, a ".." does not remove a first segment that only ' +
      'starts with a drive letter ("C:x"); only a segment that is exactly a drive letter stays',
    applies(node, ours) {
      if (!node || !ours || ours.scheme !== 'file') return null;
      const segments = node.pathname.split('/').slice(1);
      if (!/^[A-Za-z][:|]./.test(segments[0] ?? '')) return null;
      if (ours.path !== '/' + segments.slice(1).join('/')) return null;
      return withPath(ours, node.pathname);
    },
  },
  {
    name: 'idna-validity',
    expected: 33,
    reason: 'IDNA: Node accepts a host that UTS #46 under ICU 72 rejects (the Bidi rule, ' +
      'ContextJ, or a code point outside Unicode 15.0\'s IDNA table); the host alone is ' +
      'rejected by the shell too, and IdnaTestV2 in the conformance suite holds the shell ' +
      'to the reference answers',
    applies(node, ours, context) {
      if (!node || ours || !context.hostAloneRejected) return null;
      if (node.host.split('.').some((label) => label.length > 1000)) return null;
      return node;
    },
  },
  {
    name: 'icu-long-label',
    expected: 21,
    reason: 'IDNA: ICU\'s Punycode encoder refuses a label of more than about 1000 code ' +
      'points (Node encodes it); the web engine links the same ICU and refuses it too',
    applies(node, ours, context) {
      if (!node || ours || !context.hostAloneRejected) return null;
      return node.host.split('.').some((label) => label.length > 1000) ? node : null;
    },
  },
];

function agrees(node, ours) {
  if (!node || ours?.failed) return !node && (!ours || ours.failed);
  if (!ours) return false;
  return node.href === ours.href && node.host === ours.host && node.origin === ours.origin;
}

// Tries the known classes in sequence and answers the names that explain the difference,
// or null when nothing does.
function explain(node, ours, context) {
  let current = ours;
  const used = [];
  for (const rule of knownClasses) {
    if (rule.name === context.without) continue;
    const rewritten = rule.applies(node, current, context);
    if (!rewritten) continue;
    current = rewritten;
    used.push(rule.name);
    if (agrees(node, current)) return used;
  }
  return null;
}

// ---- Compare ----

const results = inputs.map((input, index) => ({ input, node: nodeParse(input), ours: oursOf(lines[index]) }));

// When only Node accepts an input and its host went through IDNA, ask the shell about
// Node's host alone, twice: in Node's Unicode form, and in its ASCII form with a non-ASCII
// label appended so that the whole host goes through UTS #46 (an ASCII host is only
// lower-cased). A rejection of either places the difference in IDNA rather than anywhere
// else in the parse.
const hostQuestions = results.filter((result) => result.node && !result.ours &&
  result.node.host.split('.').some((label) => label.startsWith('xn--')));
const hostRejected = new Set();
if (hostQuestions.length > 0) {
  const hostInputs = hostQuestions.flatMap((result) => [
    `https://${url.domainToUnicode(result.node.host)}/`,
    `https://${result.node.host}.\u00e9/`,
  ]);
  const hostRun = spawnSync(options.tool, [], { input: hostInputs.join('\n') + '\n', maxBuffer: 2 ** 31 - 1 });
  const hostLines = hostRun.stdout.toString('utf8').split('\n');
  hostQuestions.forEach((result, index) => {
    const unicodeForm = JSON.parse(hostLines[2 * index]);
    const asciiForm = JSON.parse(hostLines[2 * index + 1]);
    if (unicodeForm.href === null || asciiForm.href === null) hostRejected.add(result);
  });
}

// The run whose class counts are pinned (each class's `expected`): CTest's.
const pinnedRun = { seed: 1, count: 20000 };
const isPinnedRun = options.seed === pinnedRun.seed && options.count === pinnedRun.count;

const known = new Map(knownClasses.map((rule) => [rule.name, []]));
const unknown = [];
let bothFailed = 0;
for (const result of results) {
  const { node, ours } = result;
  if (node === null && ours === null) bothFailed += 1;
  if (agrees(node, ours)) continue;
  const names = explain(node, ours, { input: result.input, hostAloneRejected: hostRejected.has(result) });
  if (names) names.forEach((name) => known.get(name).push(result));
  else unknown.push(result);
}

// Non-ASCII and control code points are written as escapes, so that invisible ones show.
const printable = (value) => JSON.stringify(value)
  .replace(/[^\x20-\x7e]/gu, (c) => `\\u{${c.codePointAt(0).toString(16)}}`)
  .slice(0, 300);
const show = (entry) => `    input ${printable(entry.input)}\n` +
  `      node ${entry.node ? printable([entry.node.href, entry.node.host, entry.node.origin]) : 'failure'}\n` +
  `      noxa ${entry.ours ? printable([entry.ours.href, entry.ours.host, entry.ours.origin]) : 'failure'}`;

console.log(`node ${process.version}, seed ${options.seed}: ${inputs.length} inputs ` +
  `(${bothFailed} rejected by both)`);
let knownTotal = 0;
for (const rule of knownClasses) {
  const entries = known.get(rule.name);
  knownTotal += entries.length;
  console.log(`known difference ${rule.name}: ${entries.length} (${rule.reason})`);
  entries.slice(0, 3).forEach((entry) => console.log(show(entry)));
}
console.log(`known differences: ${knownTotal} inputs`);
const countsOff = isPinnedRun ? knownClasses.filter((rule) => known.get(rule.name).length !== rule.expected) : [];
countsOff.forEach((rule) => console.log(
  `known difference ${rule.name}: ${known.get(rule.name).length} inputs, but the pinned run has ${rule.expected}`));
console.log(`unknown disagreements: ${unknown.length}`);
unknown.slice(0, options.show).forEach((entry) => console.log(show(entry)));
process.exit(unknown.length === 0 && countsOff.length === 0 ? 0 : 1);
