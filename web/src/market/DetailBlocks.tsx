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
    url ? (
      <img className={`market-compare-${side}`} src={url} alt="" />
    ) : (
      <span className={`market-compare-${side} market-compare-missing`} />
    );
  const defaultCaption = mode === "crossfade" ? "Hover to compare." : "One frame, split reveal. No separate before/after cards.";
  return (
    <figure className="market-compare-figure">
      <div className={`market-compare market-compare-${mode}`} style={{ ["--m10-split" as string]: split }}>
        {picture(beforeUrl, "before")}
        {picture(afterUrl, "after")}
        <span className="market-compare-label market-compare-label-before">BEFORE</span>
        <span className="market-compare-label market-compare-label-after">AFTER</span>
        {mode === "slider" && (
          <>
            <span className="market-compare-divider" />
            <span className="market-compare-handle" role="img" aria-label="Drag comparison divider">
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
    <div className="market-faq">
      {items.map((item, index) => (
        <div key={index} className="market-faq-item">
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
      return heading ? (
        <div className="market-detail-section">
          <h2>{heading}</h2>
        </div>
      ) : null;
    }
    case "paragraph": {
      const html = sanitizeArticleHtml(text(data.html, code)).trim();
      return html ? <div className="market-detail-paragraph" dangerouslySetInnerHTML={{ __html: html }} /> : null;
    }
    case "image": {
      const url = text(data.url, code);
      if (!checkImageUrl(url)) return null;
      const caption = text(data.caption, code);
      return (
        <figure className="market-detail-image">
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
        <figure className="market-detail-video">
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
        <section className="market-detail-faq">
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
    <div className="market-detail-blocks">
      {blocks.map((block) => (
        <Block key={block.id} block={block} code={code} />
      ))}
    </div>
  );
}
