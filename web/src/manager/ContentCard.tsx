import { memo, useEffect, useState, type KeyboardEvent } from "react";

import { localizeKicker, usePostsStore, type Story } from "../hub";
import { openArticle, useLang } from "../lib";
import { CONTENT_ROTATION_MS, VIEW_TEXTS } from "./texts";

const INSTALLED_SIDE = "installed side";

/** The first three published or scheduled posts placed on the manager's side. */
export function contentCandidates(posts: readonly Story[]): Story[] {
  return posts
    .filter((post) => (post.status === "published" || post.status === "scheduled") && post.placements?.[INSTALLED_SIDE]?.active)
    .slice(0, 3);
}

// It takes nothing from the view around it, so the view's clicks leave it alone.
export const ContentCard = memo(function ContentCard() {
  const lang = useLang();
  const posts = usePostsStore((state) => state.posts);
  const candidates = contentCandidates(posts);
  const count = candidates.length;
  const [index, setIndex] = useState(0);

  useEffect(() => {
    if (count < 2) return;
    const timer = setInterval(() => setIndex((current) => (current + 1) % count), CONTENT_ROTATION_MS);
    return () => clearInterval(timer);
  }, [count]);

  const story = candidates[count > 0 ? index % count : 0];
  if (!story) return <div className="manager-content-card manager-content-card-empty" aria-hidden="true" />;
  const open = () => void openArticle(story).catch((error: unknown) => console.error(error));
  const onDotKey = (event: KeyboardEvent, dot: number) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      event.stopPropagation();
      setIndex(dot);
    }
  };
  const crop = story.crop;
  return (
    <div className={`manager-content-card market-tone-${story.tone ?? "teal"}`} role="group" aria-label={VIEW_TEXTS.contentGroup}>
      <button type="button" className="manager-content-story" onClick={open}>
        <span
          className="manager-content-picture"
          style={{
            backgroundImage: story.imageSrc ? `url("${story.imageSrc}")` : undefined,
            backgroundPosition: crop ? `${crop.x}% ${crop.y}%` : undefined,
          }}
        />
        <span className="manager-content-text">
          <span className="manager-content-kicker">{localizeKicker(story.kicker ?? "", lang)}</span>
          <span className="manager-content-title">{story.title}</span>
        </span>
      </button>
      {count > 1 && (
        <div className="manager-content-dots" role="group" aria-label={VIEW_TEXTS.rotationPages}>
          {candidates.map((entry, dot) => (
            <span
              key={entry.id}
              role="button"
              tabIndex={0}
              aria-label={VIEW_TEXTS.goToCard(dot + 1)}
              aria-current={dot === index % count}
              className={dot === index % count ? "manager-content-dot is-active" : "manager-content-dot"}
              onClick={() => setIndex(dot)}
              onKeyDown={(event) => onDotKey(event, dot)}
            />
          ))}
        </div>
      )}
    </div>
  );
});
