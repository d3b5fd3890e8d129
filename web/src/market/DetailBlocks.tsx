import { useState } from "react";

import { type ContentBlock, pickLocalized, type LocalizedText } from "./catalogModel";
import { checkEmbedUrl, checkImageUrl, sanitizeArticleHtml } from "../hub";

const text = (value: unknown, code: string) => pickLocalized(value as LocalizedText | undefined, code);

function ComparisonCard(props: {
  title: string;
  beforeUrl: string;
  afterUrl: string;
  mode: "slider" | "crossfade";
  caption?: string;
  split?: string;
}) {
  const { title, beforeUrl, afterUrl, mode, caption, split = "56%" } = props;
  const picture = (url: string, side: string) =>
    url ? <img className={`m10-compare-${side}`} src={url} alt="" /> : <span className={`m10-compare-${side} m10-compare-missing`} />;
  const defaultCaption =
    mode === "crossfade" ? "Hover to compare." : "One frame, split reveal. No separate before/after cards.";
  return (
    <figure className="m10-compare-figure">
      <div className={`m10-compare m10-compare-${mode}`} style={{ ["--m10-split" as string]: split }}>
        {picture(beforeUrl, "before")}
        {picture(afterUrl, "after")}
        <span className="m10-compare-label m10-compare-label-before">BEFORE</span>
        <span className="m10-compare-label m10-compare-label-after">AFTER</span>
        {mode === "slider" && (
          <>
            <span className="m10-compare-divider" />
            <span className="m10-compare-handle" role="img" aria-label="Drag comparison divider">
              ↔
            </span>
          </>
        )}
      </div>
      <figcaption>
        <strong>{title}</strong>
        <span>{caption || defaultCaption}</span>
      </figcaption>
    </figure>
  );
}

function FaqAccordion({ items }: { items: { q: string; a: string }[] }) {
  const [open, setOpen] = useState<number | null>(null);
  return (
    <div className="m10-faq">
      {items.map((item, index) => (
        <div key={index} className="m10-faq-item">
          <button type="button" aria-expanded={open === index} onClick={() => setOpen(open === index ? null : index)}>
            {item.q || "—"}
          </button>
          {open === index && <p>{item.a}</p>}
        </div>
      ))}
    </div>
  );
}

function Block({ block, code }: { block: ContentBlock; code: string }) {
  const data = block.data ?? {};
  switch (block.type) {
    case "heading": {
      const heading = text(data.text, code);
      return heading ? <div className="m10-detail-section"><h2>{heading}</h2></div> : null;
    }
    case "paragraph": {
      const html = sanitizeArticleHtml(text(data.html, code)).trim();
      return html ? <div className="m10-detail-paragraph" dangerouslySetInnerHTML={{ __html: html }} /> : null;
    }
    case "image": {
      const url = text(data.url, code);
      if (!checkImageUrl(url)) return null;
      const caption = text(data.caption, code);
      return (
        <figure className="m10-detail-image">
          <img src={url} alt={caption} loading="lazy" />
          {caption && <figcaption>{caption}</figcaption>}
        </figure>
      );
    }
    case "comparison": {
      const before = text(data.beforeUrl, code);
      const after = text(data.afterUrl, code);
      if (!before && !after) return null;
      const caption = text(data.caption, code);
      return (
        <ComparisonCard
          title={caption || "Before / After"}
          beforeUrl={checkImageUrl(before) ?? ""}
          afterUrl={checkImageUrl(after) ?? ""}
          mode={data.mode === "crossfade" ? "crossfade" : "slider"}
          caption={caption}
        />
      );
    }
    case "video": {
      const embed = checkEmbedUrl(text(data.embedUrl, code));
      if (!embed) return null;
      const caption = text(data.caption, code);
      return (
        <figure className="m10-detail-video">
          <iframe
            src={embed}
            title={caption || "Video"}
            allow="accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture"
            allowFullScreen
          />
          {caption && <figcaption>{caption}</figcaption>}
        </figure>
      );
    }
    case "faq": {
      const raw = Array.isArray(data.items) ? (data.items as { q?: unknown; a?: unknown }[]) : [];
      const items = raw
        .map((item) => ({ q: text(item?.q, code), a: text(item?.a, code) }))
        .filter((item) => item.q.trim() !== "" || item.a.trim() !== "");
      if (items.length === 0) return null;
      return (
        <section className="m10-detail-faq">
          <h2>FAQ</h2>
          <FaqAccordion items={items} />
        </section>
      );
    }
  }
  return null;
}

export function DetailBlocks({ blocks, code }: { blocks: readonly ContentBlock[]; code: string }) {
  return (
    <div className="m10-detail-blocks">
      {blocks.map((block) => (
        <Block key={block.id} block={block} code={code} />
      ))}
    </div>
  );
}
