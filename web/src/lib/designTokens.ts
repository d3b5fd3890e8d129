// The value of a design token of index.css, for the few consumers that need a
// colour as text rather than a CSS reference (canvas drawing, a picture taken
// of an element outside the page's style sheet).
export function designToken(name: `--ivra-${string}`): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}
