// The script the shell injects into its pages (kept in the shell's source),
// run against a stand-in of the engine's message handler and fetch: which way
// each call travels, what the frame holds, and what the page makes of the
// shell's answers.

import { readFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import type { ShellBridge } from "./bridge";

const source = readFileSync(join(__dirname, "../../../src/desktop/bridge_protocol.cpp"), "utf8");
const script = /R"JS\(([\s\S]*?)\)JS"/.exec(source)?.[1] ?? "";

interface Frame {
  meta: { secret: string; kind: string; name: string; args: Record<string, unknown>; bytes: [string, number][]; texts: [string, number][] };
  parts: Uint8Array[];
}

function decodeFrame(body: Uint8Array): Frame {
  const view = new DataView(body.buffer, body.byteOffset, body.byteLength);
  const metaSize = view.getUint32(0);
  const meta = JSON.parse(new TextDecoder().decode(body.subarray(4, 4 + metaSize))) as Frame["meta"];
  const parts: Uint8Array[] = [];
  let at = 4 + metaSize;
  for (const [, size] of [...meta.bytes, ...meta.texts]) {
    parts.push(body.slice(at, at + size));
    at += size;
  }
  expect(at).toBe(body.byteLength);
  return { meta, parts };
}

// The bridge as a page of our origin gets it, with what it posted and fetched.
function pageBridge(answers: { reply?: string; framed?: string } = {}) {
  const posted: string[] = [];
  const fetched: { url: string; body: Uint8Array }[] = [];
  const page: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        ivra: {
          postMessage: (text: string) => {
            posted.push(text);
            return Promise.resolve(answers.reply ?? '"ok"');
          },
        },
      },
    },
    fetch: (url: string, init: { body: Uint8Array }) => {
      fetched.push({ url, body: init.body });
      return Promise.resolve({ text: () => Promise.resolve(answers.framed ?? "jnull") });
    },
  };
  page.top = page;
  const injected = script.replace("@SECRET@", "s3cret").replace("@LABEL@", "main").replace("@COMPOSITING@", "true");
  new Function("window", "location", injected)(page, { protocol: "ivra:", host: "localhost" });
  return { bridge: page.__IVRA__ as ShellBridge, posted, fetched };
}

// The one entry a list should hold.
function only<T>(list: T[]): T {
  expect(list).toHaveLength(1);
  return list[0] as T;
}

// Every kind of character JSON escapes, and some it does not.
const odd = 'q"b\\s/\u0000\u0001\u001f\b\f\n\r\t\u007f\u2028\u2029\ud83d\ude00\uffff\ufeff';
const long = odd.repeat(2048);

describe("the injected bridge", () => {
  it("is found in the shell's source", () => {
    expect(script).toContain('const secret = "@SECRET@"');
  });

  it.each([
    ["a short text", { data: odd }],
    ["a long text with a lone surrogate, which has no UTF-8 form", { data: "a\ud800".repeat(40000) }],
    ["a long text inside a list", { paths: [long] }],
  ])("sends %s inside the call's JSON", async (_, args) => {
    const { bridge, posted, fetched } = pageBridge();
    await expect(bridge.invoke("write_manifest", args)).resolves.toBe("ok");
    expect(fetched).toHaveLength(0);
    expect(JSON.parse(only(posted))).toEqual({ secret: "s3cret", kind: "invoke", name: "write_manifest", args });
  });

  it("sends a long text as UTF-8 beside the JSON, after the bytes", async () => {
    const { bridge, posted, fetched } = pageBridge();
    const chunk = new Uint8Array([0, 255, 7]);
    await bridge.invoke("write_manifest", { data: long, expectedRevision: "r1", chunk, note: odd });
    expect(posted).toHaveLength(0);
    const sent = only(fetched);
    expect(sent.url).toBe("ivra://localhost/__ivra/call");
    const { meta, parts } = decodeFrame(sent.body);
    const utf8 = new TextEncoder().encode(long);
    expect(meta).toEqual({
      secret: "s3cret",
      kind: "invoke",
      name: "write_manifest",
      args: { expectedRevision: "r1", note: odd },
      bytes: [["chunk", 3]],
      texts: [["data", utf8.byteLength]],
    });
    expect(parts[0]).toEqual(chunk);
    expect(new TextDecoder("utf-8", { fatal: true }).decode(parts[1])).toBe(long);
  });

  it("sends the shell's own calls with long texts the same way", async () => {
    const { bridge, fetched } = pageBridge();
    await bridge.call("event:emit", { event: "x", payload: long });
    const { meta, parts } = decodeFrame(only(fetched).body);
    expect(meta.kind).toBe("call");
    expect(meta.texts).toEqual([["payload", new TextEncoder().encode(long).byteLength]]);
    expect(new TextDecoder().decode(parts[0])).toBe(long);
  });

  it("asks for a long text answer by a framed call", async () => {
    const { bridge, posted, fetched } = pageBridge({ framed: "t" + long });
    await expect(bridge.invoke("read_manifest")).resolves.toBe(long);
    expect(posted).toHaveLength(0);
    expect(decodeFrame(only(fetched).body).meta).toEqual({
      secret: "s3cret",
      kind: "invoke",
      name: "read_manifest",
      args: {},
      bytes: [],
      texts: [],
    });
  });

  it.each([
    ["a value's JSON", "j" + JSON.stringify({ a: [1, odd] }), { a: [1, odd] }],
    ["null", "jnull", null],
    ["a text as it is", "t" + long, long],
    ["an empty text", "t", ""],
  ])("reads a framed answer of %s", async (_, framed, value) => {
    const { bridge } = pageBridge({ framed });
    await expect(bridge.invoke("read_manifest", { data: long })).resolves.toEqual(value);
  });

  it.each([
    ["an error", "eCommand x not found", "Command x not found"],
    ["an empty body", "", "The answer to read_manifest is damaged"],
    ["an unknown letter", "x{}", "The answer to read_manifest is damaged"],
  ])("rejects a framed answer of %s", async (_, framed, message) => {
    const { bridge } = pageBridge({ framed });
    await expect(bridge.invoke("read_manifest", { data: long })).rejects.toThrow(message);
  });
});
