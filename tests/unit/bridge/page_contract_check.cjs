// Holds the page contract's declarations to the bridge script: the members of the
// NoxaDesktop interface in types/noxa-desktop.d.ts must be the keys, in order, of the
// object that src/core/bridge/bridge.js builds, and the declarations must compile with the
// strict type checker together with a page that feature-tests the object.
//   node page_contract_check.cjs <source root>
"use strict";
const fs = require("fs");
const path = require("path");
const vm = require("vm");

const root = path.resolve(process.argv[2] || path.join(__dirname, "..", "..", ".."));
let ts;
try {
  ts = require(path.join(root, "tools", "node_modules", "typescript"));
} catch (error) {
  console.error("the TypeScript compiler is not installed: run scripts/setup.sh test (npm ci in tools/)");
  process.exit(1);
}

let failures = 0;
function report(name, passed, detail) {
  console.log((passed ? "ok - " : "not ok - ") + name);
  if (!passed) {
    failures += 1;
    if (detail) console.log("    " + detail);
  }
}

// The members of an interface, in declaration order.
function interfaceMembers(file, name) {
  const source = ts.createSourceFile(file, fs.readFileSync(file, "utf8"), ts.ScriptTarget.Latest, true);
  let members = null;
  (function visit(node) {
    if (ts.isInterfaceDeclaration(node) && node.name.text === name) {
      members = node.members.map((member) => member.name.getText(source));
    }
    ts.forEachChild(node, visit);
  })(source);
  return members;
}

// The keys of the object the bridge script builds, from a run in a fresh context with a
// host IPC that records its calls.
function bridgeKeys(scriptFile) {
  const window = {
    __NOXA_DESKTOP_CONFIG__: { appVersion: "0.2.0", geolocation: "shell", platform: "linux" },
    __NOXA_IPC__: { invoke: () => Promise.resolve(null) },
    console: { error() {} },
  };
  const context = vm.createContext({ window, navigator: {} });
  vm.runInContext(fs.readFileSync(scriptFile, "utf8"), context, { filename: scriptFile });
  const desktop = window.__NOXA_DESKTOP__;
  return desktop ? Object.getOwnPropertyNames(desktop) : null;
}

const declarations = path.join(root, "types", "noxa-desktop.d.ts");
const declared = interfaceMembers(declarations, "NoxaDesktop");
const built = bridgeKeys(path.join(root, "src", "core", "bridge", "bridge.js"));
report("the bridge script builds its object", Array.isArray(built));
report("NoxaDesktop declares the bridge object's members in their order",
  JSON.stringify(declared) === JSON.stringify(built),
  "declared " + JSON.stringify(declared) + "\n    built    " + JSON.stringify(built));

const config = interfaceMembers(declarations, "NoxaDesktopConfig");
report("NoxaDesktopConfig declares the prelude's keys in their order",
  JSON.stringify(config) === JSON.stringify(["appVersion", "geolocation", "platform"]), JSON.stringify(config));

// The strict compile of the declarations with the sample page.
const configFile = path.join(root, "types", "tsconfig.json");
const read = ts.readConfigFile(configFile, ts.sys.readFile);
const parsed = ts.parseJsonConfigFileContent(read.config, ts.sys, path.dirname(configFile));
const program = ts.createProgram(parsed.fileNames, { ...parsed.options, noEmit: true, strict: true });
const diagnostics = ts.getPreEmitDiagnostics(program);
report("the declarations and the sample page compile with --strict", diagnostics.length === 0,
  ts.formatDiagnostics(diagnostics, {
    getCanonicalFileName: (name) => name,
    getCurrentDirectory: () => root,
    getNewLine: () => "\n    ",
  }));

process.exit(failures === 0 ? 0 : 1);
