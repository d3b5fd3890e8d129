import { useEffect, useState, type CSSProperties } from "react";

import type { Story } from "../hub";
import { openArticle, useLang, useRotation } from "../lib";

interface Crop {
  x: number;
  y: number;
  zoom: number;
}

// Rail stories come from the hub's posts; only the fields the rail shows are
// required, so the fixed spotlight story can stand among them.
export type RailStory = Partial<Omit<Story, "id" | "title" | "crop">> & {
  id: string;
  title: string;
  kicker?: string;
  body?: string;
  tone?: string;
  imageSrc?: string;
  crop?: Crop;
  status?: string;
  placements?: Record<string, { active?: boolean } | undefined>;
};

export const ROTATOR_MOCK_STORY: Omit<RailStory, "crop"> = {
  id: "market-rotator-mock",
  kicker: "New",
  title: "Plugin spotlight",
  body: "A curated highlight from the latest catalog additions.",
  publishDate: "2026-06-01",
  readTime: "2 min read",
  tone: "gold",
  visual: "resolve",
  imageSrc: "/hub-samples/cinema-balloons-square.jpg",
};

/** Published or scheduled stories with an active "market side" placement, in order. */
export function railStories(posts: readonly RailStory[]): RailStory[] {
  return posts.filter(
    (post) =>
      (post.status === "published" || post.status === "scheduled") &&
      Object.entries(post.placements ?? {}).some(([name, placement]) => name.startsWith("market side") && placement?.active),
  );
}

type KickerTranslator = (kicker: string, lang: "en" | "zh") => string;

/** Whether the picture at `src` is missing or could not be loaded (a cover on an unreachable host). */
function usePictureMissing(src: string | undefined): boolean {
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    if (!src) return;
    const probe = new Image();
    probe.onerror = () => setFailed(src);
    probe.src = src;
    return () => {
      probe.onerror = null;
    };
  }, [src]);
  return !src || failed === src;
}

// A story without a picture that loads shows its tone's wash instead of a dark frame.
function RailPicture({ story, crop, zoomed }: { story: RailStory; crop: Crop | undefined; zoomed: boolean }) {
  const missing = usePictureMissing(story.imageSrc);
  if (missing) return <span className="market-rail-picture market-rail-picture-none" aria-hidden="true" />;
  return (
    <span className="market-rail-picture">
      <span className="market-rail-picture-fill" style={pictureStyle(story, crop, zoomed)} />
    </span>
  );
}

// The picture covers its frame, as the hub's pictures do, and the crop's
// zoom scales it from there about the crop's point.
function pictureStyle(story: RailStory, crop: Crop | undefined, zoomed: boolean): CSSProperties {
  const style: CSSProperties = { backgroundImage: story.imageSrc ? `url("${story.imageSrc}")` : undefined };
  if (crop) {
    style.backgroundPosition = `${crop.x}% ${crop.y}%`;
    if (zoomed && crop.zoom !== 1) {
      style.transform = `scale(${Math.max(crop.zoom, 0.01)})`;
      style.transformOrigin = `${crop.x}% ${crop.y}%`;
    }
  }
  return style;
}

interface RailProps {
  stories: RailStory[];
  localizeKicker: KickerTranslator;
}

export function MarketRailRotator({ stories, localizeKicker }: RailProps) {
  const lang = useLang();
  const count = stories.length;
  // A dot shows its story without starting the wait anew.
  const { shown: index, pulsing, choose } = useRotation(count, { restartOnChoose: false });

  const story = stories[index];
  const first = stories[0];
  if (!story || !first) return null;

  return (
    <div className={`market-rail-rotator market-tone-${first.tone ?? "teal"}`} role="group" aria-label="Market rail rotation">
      <button type="button" className="market-rail-story" onClick={() => void openArticle(story)}>
        <RailPicture story={story} crop={first.crop} zoomed />
        <span className="market-rail-kicker">{localizeKicker(story.kicker ?? "", lang)}</span>
        <span className="market-rail-title">{story.title}</span>
        <span className="market-rail-body">{story.body}</span>
      </button>
      {count >= 2 && (
        <div className="market-rail-dots" aria-label="Rotation pages">
          {stories.map((entry, dot) => (
            <button
              key={entry.id}
              type="button"
              aria-label={`Show ${entry.title}`}
              aria-current={dot === index}
              className={`market-rail-dot${dot === index ? " market-rail-dot-active" : ""}${dot === pulsing ? " market-rail-dot-pulse" : ""}`}
              onClick={() => choose(dot)}
            />
          ))}
        </div>
      )}
    </div>
  );
}

function MarketRailCard({ story, localizeKicker }: { story: RailStory; localizeKicker: KickerTranslator }) {
  const lang = useLang();
  return (
    <button type="button" className={`market-rail-card market-tone-${story.tone ?? "teal"}`} onClick={() => void openArticle(story)}>
      <RailPicture story={story} crop={story.crop} zoomed={false} />
      <span className="market-rail-kicker">{localizeKicker(story.kicker ?? "", lang)}</span>
      <span className="market-rail-title">{story.title}</span>
      <span className="market-rail-body">{story.body}</span>
    </button>
  );
}

export function MarketRail({ stories, localizeKicker }: RailProps) {
  if (stories.length === 0) return null;
  const [first, ...rest] = stories as [RailStory, ...RailStory[]];
  const rotation = [first, { ...ROTATOR_MOCK_STORY, crop: first.crop } as RailStory];
  return (
    <aside className="market-rail" onWheel={(event) => event.stopPropagation()}>
      <MarketRailRotator stories={rotation} localizeKicker={localizeKicker} />
      {rest.map((story) => (
        <MarketRailCard key={story.id} story={story} localizeKicker={localizeKicker} />
      ))}
    </aside>
  );
}
