// The one lint rule of our own: which folder of web/src may import which.
//
// Every top-level folder of src/ is an area (account, hub, market, ...), except
// the shared layers lib/ and platform/ and the test set-up in test/. An area is
// imported by another only through its index; the shell's string registry may
// also import an area's strings module, which holds nothing but data. An
// area's lazy entry (its views that a window loads when it first shows them)
// is reached only through import(), so that no window's first screen carries
// it. The shared layers import no area, so they stay below everything that
// uses them.

import path from "node:path";

const SHARED = new Set(["lib", "platform", "test", "assets"]);
// The test set-up prepares every area, so it may import any of them.
const UNBOUND = new Set(["test"]);
const REGISTRY = "shell/stringTables.ts";
// An area's test fakes (its in-memory back-end, its session helpers) serve
// the tests of other areas too; only a test may import them.
const TEST_FAKES = new Set(["testBackend", "testSupport"]);
const isTest = (file) => /\.test\.[jt]sx?$/.test(file);
const LAZY_ENTRY = "lazy";

function srcRootOf(filename) {
  const parts = filename.split(path.sep);
  const at = parts.lastIndexOf("src");
  return at < 0 ? null : parts.slice(0, at + 1).join(path.sep);
}

// The place of a file inside src/: its top folder and the rest of its path
// without the extension, "index" when it names the folder itself.
function placeOf(root, file) {
  const rel = path.relative(root, file);
  if (rel.startsWith("..") || path.isAbsolute(rel)) return null;
  const [top, ...rest] = rel.split(path.sep);
  if (rest.length === 0) return { top: top.replace(/\.[^.]+$/, ""), inner: "", file: rel };
  const inner = rest.join("/").replace(/\.(tsx?|jsx?)$/, "");
  return { top, inner: inner === "index" ? "" : inner, file: rel.split(path.sep).join("/") };
}

export const areaBoundaries = {
  meta: {
    type: "problem",
    docs: { description: "An area is imported only through its index; lib and platform import no area." },
    schema: [],
    messages: {
      inner: "'{{source}}' reaches into {{area}}/{{inner}}; import the {{area}} area through its index.",
      lazyStatic: "'{{source}}' is the {{area}} area's lazy entry; load it with import() when its views are first shown.",
      upward: "{{layer}}/ is shared by every area and must not import the {{area}} area ('{{source}}').",
    },
  },
  create(context) {
    const filename = context.filename;
    const root = srcRootOf(filename);
    if (!root) return {};
    const from = placeOf(root, filename);
    if (!from) return {};

    function check(node, source, dynamic) {
      if (typeof source !== "string" || !source.startsWith(".")) return;
      const to = placeOf(root, path.resolve(path.dirname(filename), source));
      if (!to || to.top === from.top) return;
      if (SHARED.has(to.top) || UNBOUND.has(from.top)) return;
      if (SHARED.has(from.top)) {
        context.report({ node, messageId: "upward", data: { layer: from.top, area: to.top, source } });
        return;
      }
      if (to.inner === "") return;
      if (to.inner === LAZY_ENTRY) {
        if (!dynamic && !isTest(from.file)) context.report({ node, messageId: "lazyStatic", data: { source, area: to.top } });
        return;
      }
      if (to.inner === "strings" && from.file === REGISTRY) return;
      if (TEST_FAKES.has(to.inner) && isTest(from.file)) return;
      context.report({ node, messageId: "inner", data: { source, area: to.top, inner: to.inner } });
    }

    const fromSource = (node) => node.source && check(node.source, node.source.value, false);
    return {
      ImportDeclaration: fromSource,
      ExportNamedDeclaration: fromSource,
      ExportAllDeclaration: fromSource,
      ImportExpression(node) {
        if (node.source.type === "Literal") check(node.source, node.source.value, true);
      },
    };
  },
};

export default { rules: { "area-boundaries": areaBoundaries } };
