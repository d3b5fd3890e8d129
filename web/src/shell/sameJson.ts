// Whether two values would give the same JSON text, found without writing
// either text: a window compares manifests of thousands of records on every
// change, and the two texts of a large one cost far more than a walk that
// stops at the first difference or skips a shared part at once.

const OMITTED = Symbol("omitted");

// What JSON.stringify makes of a member: an object drops undefined,
// functions and symbols, an array writes them as null, and a number that is
// not finite is written as null.
function asWritten(value: unknown, inArray: boolean): unknown {
  switch (typeof value) {
    case "undefined":
    case "function":
    case "symbol":
      return inArray ? null : OMITTED;
    case "number":
      return Number.isFinite(value) ? value : null;
    case "bigint":
      throw new TypeError("a BigInt has no JSON form");
    default:
      return value;
  }
}

// Objects that JSON.stringify turns into something else first.
function writtenOtherwise(value: object): boolean {
  return (
    typeof (value as { toJSON?: unknown }).toJSON === "function" ||
    value instanceof Number ||
    value instanceof String ||
    value instanceof Boolean
  );
}

function sameWritten(a: unknown, b: unknown): boolean {
  // One value is one text; a part the two share needs no walk.
  if (a === b) return true;
  const objectA = typeof a === "object" && a !== null;
  const objectB = typeof b === "object" && b !== null;
  if ((objectA && writtenOtherwise(a)) || (objectB && writtenOtherwise(b))) {
    return JSON.stringify(a) === JSON.stringify(b);
  }
  if (!objectA || !objectB) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      if (!sameWritten(asWritten(a[i], true), asWritten(b[i], true))) return false;
    }
    return true;
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const leftKeys = Object.keys(left);
  const rightKeys = Object.keys(right);
  let i = 0;
  let j = 0;
  for (;;) {
    while (i < leftKeys.length && asWritten(left[leftKeys[i]!], false) === OMITTED) i++;
    while (j < rightKeys.length && asWritten(right[rightKeys[j]!], false) === OMITTED) j++;
    if (i === leftKeys.length || j === rightKeys.length) return i === leftKeys.length && j === rightKeys.length;
    const key = leftKeys[i]!;
    if (key !== rightKeys[j]) return false;
    if (!sameWritten(asWritten(left[key], false), asWritten(right[key], false))) return false;
    i++;
    j++;
  }
}

/**
 * Whether JSON.stringify would write the same text for both values (members
 * in the same order); false where it would refuse either (a cycle, a BigInt).
 * The one difference: a value compared with itself is the same even when it
 * could not be written.
 */
export function sameJson(a: unknown, b: unknown): boolean {
  try {
    return sameWritten(asWritten(a, false), asWritten(b, false));
  } catch {
    return false;
  }
}
