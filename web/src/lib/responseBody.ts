// Reading an answer of the maker's service with a size cap, so that a huge
// answer fails with a clear error instead of filling the page's memory.

// The catalogue, the content entries and every other JSON answer are far
// below this.
const SERVICE_ANSWER_MAX_BYTES = 8 * 1024 * 1024;

export class ResponseTooLargeError extends Error {
  readonly code = "RESPONSE_TOO_LARGE";
  readonly kind = "too-large";
  readonly status: number;
  constructor(status: number, limit: number) {
    const size = limit % 1048576 === 0 ? `${limit / 1048576} MiB` : `${limit} bytes`;
    super(`The service's answer is larger than ${size} and was not read`);
    this.name = "ResponseTooLargeError";
    this.status = status;
  }
}

// The body as text, read no further than `limit` bytes.
export async function readCappedText(response: Response, limit = SERVICE_ANSWER_MAX_BYTES): Promise<string> {
  const declared = Number(response.headers.get("Content-Length"));
  if (Number.isFinite(declared) && declared > limit) {
    await response.body?.cancel().catch(() => {});
    throw new ResponseTooLargeError(response.status, limit);
  }
  if (!response.body) return "";
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let total = 0;
  let text = "";
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      await reader.cancel().catch(() => {});
      throw new ResponseTooLargeError(response.status, limit);
    }
    text += decoder.decode(value, { stream: true });
  }
  return text + decoder.decode();
}
