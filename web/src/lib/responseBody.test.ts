import { describe, expect, it } from "vitest";

import { readCappedText, ResponseTooLargeError } from "./responseBody";

// A body sent in chunks and without a declared length, as a stream would be.
function streamed(chunks: string[], headers: Record<string, string> = {}): Response {
  const encoder = new TextEncoder();
  let next = 0;
  let pulled = 0;
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      pulled++;
      if (next < chunks.length) controller.enqueue(encoder.encode(chunks[next++]!));
      else controller.close();
    },
  });
  const response = new Response(body, { headers });
  Object.defineProperty(response, "pulled", { get: () => pulled });
  return response;
}

describe("readCappedText", () => {
  it.each([
    ["a body within the cap", ["ab", "c色"], 10, "abc色"],
    ["a body of exactly the cap", ["12345", "67890"], 10, "1234567890"],
    ["an empty body", [], 10, ""],
  ])("reads %s whole", async (_name, chunks, limit, text) => {
    await expect(readCappedText(streamed(chunks), limit)).resolves.toBe(text);
  });

  it("stops reading once a streamed body passes the cap", async () => {
    const response = streamed(["12345", "67890", "1", ...Array.from({ length: 1000 }, () => "more")]);
    const error = await readCappedText(response, 10).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ResponseTooLargeError);
    expect(error).toMatchObject({ code: "RESPONSE_TOO_LARGE", message: "The service's answer is larger than 10 bytes and was not read" });
    expect((response as unknown as { pulled: number }).pulled).toBeLessThan(10);
  });

  it("refuses a declared length above the cap before reading", async () => {
    const response = streamed(["small"], { "Content-Length": String(9 * 1024 * 1024) });
    await expect(readCappedText(response)).rejects.toThrow("The service's answer is larger than 8 MiB and was not read");
    expect((response as unknown as { pulled: number }).pulled).toBeLessThanOrEqual(1);
  });
});
