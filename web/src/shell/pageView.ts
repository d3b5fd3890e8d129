import { isPopoutKind } from "../lib";

// Without the query key `window` the page is the main window; with one of the
// popout kinds, that popout.
export function pageView(search: string): "main" | "popout" | "unknown" {
  const kind = new URLSearchParams(search).get("window");
  if (kind === null) return "main";
  return isPopoutKind(kind) ? "popout" : "unknown";
}
