import { useEffect, useRef } from "react";
import DOMPurify from "dompurify";

import logoUrl from "../assets/ivra-works-logo.png";
import { useOverlayLayer } from "../lib";
import { nt, type NodeStringKey } from "./strings";

// The help texts are our own constants, yet they still pass the sanitiser:
// bold, line breaks and key caps are all they may hold.
export function helpMarkup(text: string): string {
  return DOMPurify.sanitize(text, { ALLOWED_TAGS: ["strong", "br", "kbd"], ALLOWED_ATTR: [] });
}

const SECTIONS: Array<{ head: NodeStringKey; body: NodeStringKey; plain?: boolean; lines?: boolean; note?: NodeStringKey }> = [
  { head: "h1", body: "h1d", plain: true },
  { head: "h2", body: "h2d" },
  { head: "h3", body: "h3d", lines: true },
  { head: "h4", body: "h4d", plain: true },
  { head: "h5", body: "h5d" },
  { head: "h6", body: "h6d" },
  { head: "h7", body: "h7d", note: "h7note" },
  { head: "h8", body: "h8d" },
  { head: "h9", body: "h9d" },
  { head: "h10", body: "h10d" },
  { head: "h11", body: "h11d" },
  { head: "h12", body: "h12d" },
];

const markup = (text: string) => ({ __html: helpMarkup(text) });

export function HelpSheet({ onClose }: { onClose: () => void }) {
  const sheet = useRef<HTMLDivElement>(null);
  // Focus moves into the sheet and Tab stays there; Escape closes it.
  const { layerRef } = useOverlayLayer<HTMLDivElement>(true, onClose);
  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (sheet.current && !sheet.current.contains(event.target as Node)) onClose();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [onClose]);

  return (
    <div className="ivra-overlay-backdrop" ref={layerRef}>
      <div className="ivra-dialog-panel node-help-sheet" ref={sheet} role="dialog" aria-label="How to use">
        <header className="node-help-head">
          <img className="node-brand-logo" src={logoUrl} alt="ivraworks" />
          <span className="node-brand-times">×</span>
          <span className="node-brand-word ivra-font-display">ZENTO+</span>
          <button type="button" className="ivra-icon-button node-help-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="node-help-body" tabIndex={0} aria-label="How to use">
          {SECTIONS.map((section) => (
            <section key={section.head} className="node-help-section">
              <h3>{nt(section.head)}</h3>
              {section.plain ? (
                <p>{nt(section.body)}</p>
              ) : (
                <p dangerouslySetInnerHTML={markup(section.lines ? nt(section.body).replace(/\n/g, "<br />") : nt(section.body))} />
              )}
              {section.note ? <p className="node-help-note" dangerouslySetInnerHTML={markup(nt(section.note))} /> : null}
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}
