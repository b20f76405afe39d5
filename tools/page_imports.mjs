// Reads the imports of the pages' modules with the parser the pages' bundler
// reads them with (Rolldown's, under Vite), so that the import checker
// (check_page_imports.py) sees every import, re-export, dynamic import() and
// type import wherever it stands, and nothing in a comment or a text.
//
// Usage: node page_imports.mjs FILE...
// Prints one JSON object: for each file, [line, specifier] of each import in
// the order they stand, the specifier null where it is computed at run time;
// or {"error": text} for a file that does not parse.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";

const require = createRequire(new URL("../ui/package.json", import.meta.url));
const { parseSync, Visitor } = await import(pathToFileURL(require.resolve("rolldown/utils")).href);

// The module a specifier expression names: a string, or a template without
// substitutions; null for anything computed.
function named(node) {
  if (node?.type === "Literal" && typeof node.value === "string") return node.value;
  if (node?.type === "TemplateLiteral" && node.expressions.length === 0) return node.quasis[0].value.cooked;
  return null;
}

function importsOf(file) {
  const text = readFileSync(file, "utf8");
  const parsed = parseSync(file, text);
  if (parsed.errors.length > 0) return { error: parsed.errors[0].message };
  const found = [];
  const add = (node, at) => found.push([at, named(node)]);
  new Visitor({
    ImportDeclaration: (n) => add(n.source, n.start),
    ExportNamedDeclaration: (n) => n.source && add(n.source, n.start),
    ExportAllDeclaration: (n) => add(n.source, n.start),
    ImportExpression: (n) => add(n.source, n.start),
    TSImportType: (n) => add(n.source, n.start),
    TSExternalModuleReference: (n) => add(n.expression, n.start),
  }).visit(parsed.program);
  // Offsets count UTF-16 units, as the text's own indices do.
  return found
    .sort((a, b) => a[0] - b[0])
    .map(([at, spec]) => [text.slice(0, at).split("\n").length, spec]);
}

const out = {};
for (const file of process.argv.slice(2)) out[file] = importsOf(file);
process.stdout.write(JSON.stringify(out));
