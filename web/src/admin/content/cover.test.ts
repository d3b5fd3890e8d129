// @vitest-environment node
// Picture uploads send multipart bodies, which only Node's own FormData carries.

import { beforeEach, describe, expect, it, vi } from "vitest";

import { registerAuthCallbacks, toastStore } from "../../lib";
import { makerService } from "../../test/service";
import { COVER_LIMIT_BYTES } from "./contentModel";
import { uploadCover } from "./ContentEditorPanel";

function png(size: number): File {
  const bytes = new Uint8Array(size);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return new File([bytes], "cover.png", { type: "image/png" });
}

beforeEach(() => {
  const { token } = makerService().session("staff@ivra.example");
  registerAuthCallbacks(
    () => token,
    () => {},
  );
});

describe("cover upload", () => {
  it.each([
    [COVER_LIMIT_BYTES, true],
    [COVER_LIMIT_BYTES + 1, false],
  ])("a picture of %d bytes is uploaded: %s", async (size, uploads) => {
    makerService().clearRequests();
    const updateField = vi.fn();
    const uploaded = { current: [] as string[] };
    await uploadCover(png(size), updateField, uploaded);
    const sent = makerService().requests("/api/v1/admin/uploads");
    const messages = toastStore.getState().toasts.map((t) => t.message);
    if (uploads) {
      expect(sent).toHaveLength(1);
      expect(updateField).toHaveBeenCalledWith(
        expect.objectContaining({ imageSrcDirty: true, mediaType: "image", crop: { x: 50, y: 45, zoom: 1 } }),
      );
      expect(uploaded.current).toHaveLength(1);
      expect(messages).toEqual(["封面已上传到服务器，保存文章后生效"]);
    } else {
      expect(sent).toEqual([]);
      expect(updateField).not.toHaveBeenCalled();
      expect(messages).toEqual(["图片超过 5MB 限制，请压缩后再上传"]);
    }
  });

  it("a refused picture keeps the post and shows the service's message", async () => {
    const updateField = vi.fn();
    await uploadCover(new File([new Uint8Array([1, 2, 3])], "x.txt"), updateField, { current: [] });
    expect(updateField).not.toHaveBeenCalled();
    expect(toastStore.getState().toasts.map((t) => [t.type, t.message])).toEqual([
      ["error", "Only JPEG, PNG, WebP and GIF pictures are accepted"],
    ]);
  });
});
