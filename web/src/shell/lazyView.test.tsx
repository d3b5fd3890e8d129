import { render, screen } from "@testing-library/react";
import { Suspense } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";

import { lazyView } from "./lazyView";

const Greeting = ({ name }: { name: string }) => <p>{`Hello ${name}`}</p>;

function renderedAtOnce(element: React.ReactNode): string {
  const host = document.createElement("div");
  const root = createRoot(host);
  flushSync(() => root.render(<Suspense fallback={<p>waiting</p>}>{element}</Suspense>));
  const text = host.textContent ?? "";
  root.unmount();
  return text;
}

describe("lazyView", () => {
  it("a preloaded view is laid out in the first render, its code loaded once", async () => {
    const load = vi.fn(async () => Greeting);
    const view = lazyView(load);
    await Promise.all([view.preload(), view.preload()]);
    expect(renderedAtOnce(<view.View name="grade" />)).toBe("Hello grade");
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("a view shown before its code has loaded shows the fallback, then the view", async () => {
    const view = lazyView(async () => Greeting);
    render(
      <Suspense fallback={<p>waiting</p>}>
        <view.View name="night" />
      </Suspense>,
    );
    expect(screen.getByText("waiting")).toBeInTheDocument();
    expect(await screen.findByText("Hello night")).toBeInTheDocument();
  });

  it("a load that failed is tried again by the next preload", async () => {
    const load = vi.fn().mockRejectedValueOnce(new Error("chunk unavailable")).mockResolvedValueOnce(Greeting);
    const view = lazyView<{ name: string }>(load);
    await expect(view.preload()).rejects.toThrow("chunk unavailable");
    await view.preload();
    expect(renderedAtOnce(<view.View name="again" />)).toBe("Hello again");
    expect(load).toHaveBeenCalledTimes(2);
  });
});
