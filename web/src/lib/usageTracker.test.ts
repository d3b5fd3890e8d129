import { describe, expect, it, vi } from "vitest";

import { makerService } from "../test/service";
import { registerAuthCallbacks } from "./apiClient";
import { trackAppAction, trackAppLaunch, trackContentView, trackEvent } from "./usageTracker";

describe("usage events", () => {
  it("posts the event, its fields and the time, with the session token", async () => {
    registerAuthCallbacks(
      () => "tok",
      () => {},
    );
    await trackAppLaunch();
    await trackAppAction("navigate-market");
    await trackContentView({ id: "s1", title: "Story" });
    await trackContentView({ id: "s2" });
    const sent = makerService().requests("/api/v1/track");
    expect(sent.map((r) => r.headers.authorization)).toEqual(Array(4).fill("Bearer tok"));
    const bodies = sent.map((r) => JSON.parse(r.body));
    expect(bodies.map(({ ts: _ts, ...rest }) => rest)).toEqual([
      { event: "app_launch" },
      { event: "app_action", action: "navigate-market" },
      { event: "content_view", postId: "s1", title: "Story" },
      { event: "content_view", postId: "s2", title: "" },
    ]);
    expect(Object.keys(bodies[1])).toEqual(["event", "action", "ts"]);
    expect(bodies[0].ts).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it("asks for keep-alive and never rejects", async () => {
    const spy = vi.spyOn(globalThis, "fetch");
    makerService().addFault({ path: "/api/v1/track", drop: true });
    await expect(trackEvent("x")).resolves.toBeUndefined();
    expect(spy.mock.calls[0]![1]).toMatchObject({ keepalive: true, method: "POST" });
    spy.mockRejectedValueOnce(new TypeError("offline"));
    await expect(trackEvent("y")).resolves.toBeUndefined();
    spy.mockRestore();
  });
});
