import "@testing-library/jest-dom/vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";

import { startMakerService } from "../../../stand-ins/maker-service/index.mjs";
import { resetApiClientForTesting, setApiBaseUrlForTesting } from "../lib/apiClient";
import { resetDesktopModeForTesting } from "../lib/commandBridge";
import { reloadLangForTesting } from "../lib/i18n";
import { dismissAll } from "../lib/toastStore";
import { setShellBridgeForTesting } from "../platform";
import { registerStringTables } from "../shell/stringTables";
import { makerService, setMakerService } from "./service";

registerStringTables();

// The design tokens of index.css on the root element, as the page has them,
// for code that reads a token's value.
if (typeof document !== "undefined") {
  const indexCss = readFileSync(join(import.meta.dirname, "../index.css"), "utf8");
  for (const [, name, value] of indexCss.matchAll(/(--ivra-[\w-]+):\s*([^;]+);/g)) {
    document.documentElement.style.setProperty(name!, value!.trim());
  }
}

// jsdom lacks a few browser facilities the views rely on. Tests that send
// multipart bodies run in the Node environment, which has no window at all.
if (typeof window !== "undefined") {
  if (!window.matchMedia) {
    window.matchMedia = (query: string) =>
      ({
        matches: false,
        media: query,
        onchange: null,
        addListener: () => {},
        removeListener: () => {},
        addEventListener: () => {},
        removeEventListener: () => {},
        dispatchEvent: () => false,
      }) as MediaQueryList;
  }

  if (!("ResizeObserver" in window)) {
    class ResizeObserverStub {
      observe() {}
      unobserve() {}
      disconnect() {}
    }
    (window as unknown as { ResizeObserver: typeof ResizeObserverStub }).ResizeObserver = ResizeObserverStub;
  }

  if (!HTMLCanvasElement.prototype.getContext || !(HTMLCanvasElement.prototype as { __stubbed?: boolean }).__stubbed) {
    Object.assign(HTMLCanvasElement.prototype, { getContext: () => null, __stubbed: true });
  }

  const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
  if (!Range.prototype.getClientRects) Range.prototype.getClientRects = emptyRects;
  if (!Range.prototype.getBoundingClientRect) Range.prototype.getBoundingClientRect = () => new DOMRect();
}

// One stand-in of the maker's service per test file, back in its fixture
// state before every test, with the API client pointed at it.
beforeAll(async () => {
  setMakerService(await startMakerService());
});

afterAll(async () => {
  await makerService().close();
  setMakerService(null);
});

beforeEach(() => {
  const service = makerService();
  service.reset();
  try {
    localStorage.clear();
  } catch {
    // a test may have broken the storage on purpose
  }
  setApiBaseUrlForTesting(service.origin);
  resetApiClientForTesting();
  resetDesktopModeForTesting();
  reloadLangForTesting();
});

afterEach(() => {
  cleanup();
  dismissAll();
  setShellBridgeForTesting(undefined);
});
