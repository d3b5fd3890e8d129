import type { ReactNode } from "react";

import { Picture, type Lang } from "../lib";
import { checkImageUrl, checkLinkUrl } from "./safeContent";
import type { ArticleBlock, Story } from "./storyModel";

const asText = (value: unknown) => (typeof value === "string" ? value : "");
const asList = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const CALLOUT_TONES = new Set(["blue", "yellow", "teal", "purple", "green", "orange", "red", "default"]);

export function formatStoryDate(value: string): string {
  if (typeof value !== "string") return "";
  const date = value.includes("T") ? new Date(value) : new Date(`${value}T00:00:00`);
  if (Number.isNaN(date.getTime())) return value;
  return date.toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" });
}

function renderBlock(block: ArticleBlock, key: number, story: Story): ReactNode {
  const b = block as Record<string, unknown>;
  switch (block.type) {
    case "heading": {
      const level = b.level === 1 || b.level === 3 ? b.level : 2;
      const Tag = `h${level + 1}` as "h2" | "h3" | "h4";
      return (
        <Tag key={key} className={`hub-article-heading level-${level}`}>
          {asText(b.text)}
        </Tag>
      );
    }
    case "callout": {
      const tone = CALLOUT_TONES.has(asText(b.tone)) ? asText(b.tone) : "default";
      return (
        <div key={key} className={`hub-article-callout tone-${tone}`}>
          <span className="hub-article-callout-icon" aria-hidden="true">
            {asText(b.icon) || "•"}
          </span>
          <p>{asText(b.text)}</p>
        </div>
      );
    }
    case "link": {
      const href = checkLinkUrl(b.href);
      const text = asText(b.text) || asText(b.href);
      return (
        <p key={key} className="hub-article-link">
          {href ? (
            <a href={href} target="_blank" rel="noopener noreferrer">
              {text}
            </a>
          ) : (
            text
          )}
        </p>
      );
    }
    case "image": {
      const src = checkImageUrl(b.src);
      if (!src) return null;
      const caption = asText(b.caption);
      return (
        <figure key={key} className="hub-article-figure">
          <Picture src={src} alt={caption || story.title} draggable={false} />
          {caption ? <figcaption>{caption}</figcaption> : null}
        </figure>
      );
    }
    case "table": {
      const headers = asList(b.headers).map(asText);
      return (
        <div key={key} className="hub-article-table-wrap">
          <table className="hub-article-table">
            {headers.length ? (
              <thead>
                <tr>
                  {headers.map((cell, i) => (
                    <th key={i}>{cell}</th>
                  ))}
                </tr>
              </thead>
            ) : null}
            <tbody>
              {asList(b.rows).map((row, r) => (
                <tr key={r}>
                  {asList(row).map((cell, c) => (
                    <td key={c}>{asText(cell)}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    }
    case "columns":
      return (
        <div key={key} className="hub-article-columns">
          {asList(b.columns).map((column, c) => (
            <div key={c} className="hub-article-column">
              {asList(column).map((inner, i) => renderBlock(inner as ArticleBlock, i, story))}
            </div>
          ))}
        </div>
      );
    case "list": {
      const items = asList(b.items).map(asText);
      const Tag = b.ordered === true ? "ol" : "ul";
      return (
        <Tag key={key} className="hub-article-list">
          {items.map((item, i) => (
            <li key={i}>{item}</li>
          ))}
        </Tag>
      );
    }
    case "divider":
      return <hr key={key} className="hub-article-divider" />;
    default:
      return (
        <p key={key} className="hub-article-paragraph">
          {asText(b.text)}
        </p>
      );
  }
}

function articleBlocks(story: Story, lang: Lang): ArticleBlock[] {
  if (lang === "en" && Array.isArray(story.blocksEn) && story.blocksEn.length) return story.blocksEn;
  return Array.isArray(story.blocks) ? story.blocks : [];
}

/** Whether the story has a block to show in the language: without one, no body card is drawn. */
export function hasArticleBody(story: Story, lang: Lang): boolean {
  return articleBlocks(story, lang).some((block) => typeof block === "object" && block !== null);
}

export function ArticleBody({ story, lang }: { story: Story; lang: Lang }) {
  const blocks = articleBlocks(story, lang);
  return (
    <div className="hub-article-body">
      {blocks.map((block, index) => (typeof block === "object" && block !== null ? renderBlock(block, index, story) : null))}
    </div>
  );
}
