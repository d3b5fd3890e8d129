import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { Archive, BookOpen } from "lucide-react";

import logoUrl from "../assets/ivra-works-logo.png";
import { fillPlaceholder, t, useLang, useRotation, openArchivePopout, openArticle } from "../lib";
import { HubVideoPlayer } from "./HubVideoPlayer";
import { usePostsStore } from "./postsStore";
import { buildHubLayout, localizeKicker, type HubLayout as Layout, type Story } from "./storyModel";
import "./story.css";
import "./hub.css";

function openArchive() {
  return openArchivePopout();
}

function reportOpenFailure(promise: Promise<unknown>) {
  promise.catch((error: unknown) => console.error("[hub] popout failed", error));
}

function CardKicker({ label, credit }: { label: string; credit?: string | null }) {
  const shownCredit = credit?.trim();
  return (
    <div className="hub-kicker-row">
      <span className="hub-kicker">{label}</span>
      {shownCredit ? <span className="hub-credit">{shownCredit}</span> : null}
    </div>
  );
}

// A title that fits on one line is drawn larger. It is measured when the
// engine lays it out (the observer's first answer comes before the first
// paint), so rendering it forces no layout, and the class is set on the
// element itself, so measuring renders nothing again.
function FittedTitle({ text }: { text: string }) {
  const ref = useRef<HTMLHeadingElement | null>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => element.classList.toggle("is-single-line", element.scrollHeight <= element.clientHeight + 1);
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [text]);
  return (
    <h2 ref={ref} className="hub-title">
      {text}
    </h2>
  );
}

export function StoryMedia({
  story,
  compact = false,
  detail = false,
  active = true,
}: {
  story: Story;
  compact?: boolean;
  detail?: boolean;
  active?: boolean;
}) {
  // A picture that cannot be loaded gives way to the story's drawing.
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  if (story.mediaType === "video" && story.videoUrl) {
    return <HubVideoPlayer story={story} compact={compact} detail={detail} active={active} autoLoop={!detail} />;
  }
  const className = ["hub-media", `visual-${story.visual}`, compact ? "is-compact" : "", detail ? "is-detail" : ""]
    .filter(Boolean)
    .join(" ");
  const crop = story.crop ?? { x: 50, y: 45, zoom: 1 };
  return (
    <div className={className}>
      {story.imageSrc && failedSrc !== story.imageSrc ? (
        <img
          src={story.imageSrc}
          alt=""
          draggable={false}
          style={{ objectPosition: `${crop.x}% ${crop.y}%`, transform: `scale(${crop.zoom})` }}
          onError={() => setFailedSrc(story.imageSrc)}
        />
      ) : (
        <div className="hub-placeholder" aria-hidden="true" />
      )}
    </div>
  );
}

const isInsideVideo = (target: EventTarget | null) => target instanceof Element && target.closest(".hub-video") !== null;

// A story opens on a click outside its video, and on Enter or Space (Space
// belongs to a video story's player).
function storyOpeners(story: Story, onSelect: (story: Story) => void) {
  const open = (event: MouseEvent) => {
    if (isInsideVideo(event.target)) return;
    onSelect(story);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    if (event.key === " " && story.mediaType === "video") return;
    event.preventDefault();
    onSelect(story);
  };
  return { open, onKeyDown };
}

function StoryCard({ story, onSelect, variant = "grid" }: { story: Story; onSelect: (story: Story) => void; variant?: "grid" | "latest" }) {
  const lang = useLang();
  const { open, onKeyDown } = storyOpeners(story, onSelect);
  return (
    <article
      className={`hub-card ivra-glass-card tone-${story.tone} is-${variant}`}
      role="button"
      tabIndex={0}
      data-story-id={story.id}
      onClick={open}
      onKeyDown={onKeyDown}
    >
      <StoryMedia story={story} compact />
      <div className="hub-card-text">
        <CardKicker label={localizeKicker(story.kicker, lang)} credit={story.cardCredit} />
        <h3 className="hub-card-title">{story.title}</h3>
        <p className="hub-card-body">{story.body}</p>
      </div>
    </article>
  );
}

export interface StoryRotatorProps {
  stories: Story[];
  onSelect: (story: Story) => void;
  slotKicker?: string;
  placementKey: string;
  className?: string;
}

export function StoryRotator({ stories, onSelect, slotKicker, placementKey, className = "" }: StoryRotatorProps) {
  const lang = useLang();
  const count = stories.length;
  // A dot starts the wait for the next story anew.
  const { shown, pulsing: pulse, choose } = useRotation(count, { restartOnChoose: true });

  if (count === 0) return null;
  const current = stories[shown]!;
  const style = current.placements?.[placementKey]?.style;
  const classes = ["hub-rotator", "ivra-glass-card", `tone-${current.tone}`, className, style ? `style-${style}` : ""]
    .filter(Boolean)
    .join(" ");

  return (
    <div className={classes} role="group" aria-label={slotKicker || t("hub.storyRotation")}>
      {stories.map((story, position) => {
        const active = position === shown;
        const { open, onKeyDown } = storyOpeners(story, onSelect);
        return (
          <div
            key={story.id}
            className={active ? "hub-stage is-active" : "hub-stage"}
            role="button"
            data-story-id={story.id}
            aria-hidden={active ? undefined : true}
            tabIndex={active ? 0 : -1}
            inert={active ? undefined : true}
            onClick={open}
            onKeyDown={onKeyDown}
          >
            <StoryMedia story={story} active={active} />
            <div className="hub-stage-text">
              <CardKicker label={slotKicker || localizeKicker(story.kicker, lang)} credit={story.cardCredit} />
              <FittedTitle text={story.title} />
              <p className="hub-stage-body">{story.body}</p>
            </div>
          </div>
        );
      })}
      {count >= 2 ? (
        <div className="hub-dots" role="group" aria-label={fillPlaceholder(t("hub.storyPages"), "kicker", slotKicker || t("hub.story"))}>
          {stories.map((story, position) => (
            <button
              key={story.id}
              type="button"
              className={["hub-dot", position === shown ? "is-current" : "", pulse === position ? "is-pulsing" : ""]
                .filter(Boolean)
                .join(" ")}
              aria-label={fillPlaceholder(t("hub.showStory"), "title", story.title)}
              aria-pressed={position === shown}
              onClick={(event) => {
                event.stopPropagation();
                choose(position);
              }}
            />
          ))}
        </div>
      ) : null}
    </div>
  );
}

function StaticSlot({ stories, slotKicker, onSelect }: { stories: Story[]; slotKicker: string; onSelect: (story: Story) => void }) {
  const story = stories[0];
  if (!story) return null;
  return (
    <div className={`hub-rotator ivra-glass-card tone-${story.tone}`} role="group" aria-label={slotKicker}>
      <div className="hub-stage is-active" role="button" tabIndex={0} onClick={() => onSelect(story)}>
        <StoryMedia story={story} />
        <div className="hub-stage-text">
          <CardKicker label={slotKicker} credit={story.cardCredit} />
          <FittedTitle text={story.title} />
          <p className="hub-stage-body">{story.body}</p>
        </div>
      </div>
    </div>
  );
}

interface HubLayoutProps {
  layout: Layout;
  onSelectStory: (story: Story) => void;
  onReadLatest: () => void;
  onArchive: () => void;
  preview?: boolean;
  maxLatest?: number;
}

export function HubLayout({ layout, onSelectStory, onReadLatest, onArchive, preview = false, maxLatest }: HubLayoutProps) {
  useLang();
  const latest = maxLatest === undefined ? layout.latestStories : layout.latestStories.slice(0, maxLatest);
  const featureKicker = t("hub.featuredNote");
  const editorKicker = t("hub.editorPick");
  return (
    <div className="hub-inner">
      <section className="hub-hero ivra-glass-card">
        <img className="m10-hub-wordmark-image" src={logoUrl} alt="ivraworks" width={344} height={72} draggable={false} />
        <p className="hub-hero-desc">{t("hub.heroDesc")}</p>
        <div className="hub-hero-actions">
          <button type="button" className="ivra-button ivra-button-primary" onClick={onReadLatest}>
            <BookOpen size={15} aria-hidden="true" />
            {t("hub.readLatest")}
          </button>
          <button type="button" className="ivra-button" onClick={onArchive}>
            <Archive size={15} aria-hidden="true" />
            {t("hub.archive")}
          </button>
        </div>
      </section>
      <section className="hub-feature">
        {preview ? (
          <StaticSlot stories={layout.featureRotationStories} slotKicker={featureKicker} onSelect={onSelectStory} />
        ) : (
          <StoryRotator
            stories={layout.featureRotationStories}
            onSelect={onSelectStory}
            slotKicker={featureKicker}
            placementKey="hub feature"
            className="is-feature"
          />
        )}
      </section>
      <section className="hub-stories">
        {preview ? (
          <StaticSlot stories={layout.editorRotationStories} slotKicker={editorKicker} onSelect={onSelectStory} />
        ) : (
          <StoryRotator
            stories={layout.editorRotationStories}
            onSelect={onSelectStory}
            slotKicker={editorKicker}
            placementKey="hub editor pick"
            className="is-editor"
          />
        )}
        <div className="hub-grid">
          {layout.storyGrid.map((story) => (
            <StoryCard key={story.id} story={story} onSelect={onSelectStory} />
          ))}
        </div>
      </section>
      <section className="hub-latest" aria-label={t("hub.latestNotes")}>
        <header className="hub-latest-head">
          <div>
            <span className="hub-kicker">{t("hub.latestNotes")}</span>
            <h2 className="hub-section-title">{t("hub.moreFromHub")}</h2>
          </div>
          <button type="button" className="ivra-button" onClick={onArchive}>
            {t("hub.viewArchive")}
          </button>
        </header>
        <div className="hub-latest-grid">
          {latest.map((story) => (
            <StoryCard key={story.id} story={story} onSelect={onSelectStory} variant="latest" />
          ))}
        </div>
      </section>
    </div>
  );
}

const LATEST_WIDE_BREAKPOINT = 1180;
const latestCount = () => (window.innerWidth > LATEST_WIDE_BREAKPOINT ? 8 : 9);

// The hub's page: the brand wordmark over the hub's stories.
// The market switch is the shell's; the hub itself has no button for it.
export function HubView(_props: { onMarket?: () => void; onOpenMarket?: () => void }) {
  const posts = usePostsStore((state) => state.posts);
  const layout = useMemo(() => buildHubLayout(posts), [posts]);
  const [maxLatest, setMaxLatest] = useState(latestCount);

  useEffect(() => {
    const onResize = () => setMaxLatest(latestCount());
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const select = useCallback((story: Story) => reportOpenFailure(openArticle(story)), []);
  const readLatest = useCallback(() => {
    const first = layout.featureRotationStories[0];
    if (first) select(first);
  }, [layout, select]);
  const archive = useCallback(() => reportOpenFailure(openArchive()), []);

  return (
    <div className="m10-scroll-area hub-page">
      <HubLayout layout={layout} onSelectStory={select} onReadLatest={readLatest} onArchive={archive} maxLatest={maxLatest} />
    </div>
  );
}
