import { apiFetch } from "../../lib";
import type { ArticleBlock } from "../../hub";

export interface NotionImport {
  blocks: ArticleBlock[];
  stats: { blockCount: number; imageCount: number; failedImages: string[] };
  warnings: Array<{ blockId: string; originalType: string; message: string }>;
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const num = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const str = (value: unknown) => (typeof value === "string" ? value : "");

// Malformed members read as empty; blocks that are not typed objects are left out.
function readNotionImport(answer: unknown): NotionImport {
  const body = isRecord(answer) ? answer : {};
  const stats = isRecord(body.stats) ? body.stats : {};
  return {
    blocks: (Array.isArray(body.blocks) ? body.blocks : []).filter((b): b is ArticleBlock => isRecord(b) && typeof b.type === "string"),
    stats: {
      blockCount: num(stats.blockCount),
      imageCount: num(stats.imageCount),
      failedImages: (Array.isArray(stats.failedImages) ? stats.failedImages : []).map(str),
    },
    warnings: (Array.isArray(body.warnings) ? body.warnings : []).filter(isRecord).map((w) => ({
      blockId: str(w.blockId),
      originalType: str(w.originalType),
      message: str(w.message),
    })),
  };
}

export async function importNotionPage(url: string): Promise<NotionImport> {
  const answer = await apiFetch("/api/v1/admin/notion/import", {
    method: "POST",
    body: JSON.stringify({ url }),
    timeoutMs: 60000,
  });
  return readNotionImport(answer);
}
