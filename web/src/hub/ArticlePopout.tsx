import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { ExternalLink, Store, X } from "lucide-react";

import { broadcastOpenMarket, isDesktopMode, t, useLang, useOverlayLayer } from "../lib";
import { currentWindow, listenUntilStopped, openUrl } from "../platform";
import { ArticleBody, formatStoryDate, hasArticleBody } from "./ArticleBody";
import { StoryMedia } from "./HubView";
import { usePostsStore } from "./postsStore";
import { localizeKicker, type Story } from "./storyModel";
import "./story.css";
import "./article.css";

const SCROLL_SLACK_PX = 4;
const NUDGE_MS = 640;

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

// A story handed over by another window, when it looks like one.
function storyFromPayload(value: unknown): Story | null {
  if (!isRecord(value) || typeof value.id !== "string" || !value.id || typeof value.title !== "string") return null;
  return value as unknown as Story;
}

export function closeOwnWindow(): void {
  if (!isDesktopMode()) return;
  try {
    void currentWindow()
      .close()
      .catch(() => undefined);
  } catch {
    // Nothing to close outside the desktop shell.
  }
}

function openExternal(url: string): void {
  if (isDesktopMode()) {
    void openUrl(url).catch((error: unknown) => console.error("[hub] could not open link", error));
  } else {
    window.open(url, "_blank", "noopener,noreferrer");
  }
}

const isWebUrl = (value: unknown): value is string => {
  if (typeof value !== "string") return false;
  try {
    const url = new URL(value.replace(/[\t\n\r]/g, "").trim());
    return url.protocol === "http:" || url.protocol === "https:";
  } catch {
    return false;
  }
};

function useScrollCue(story: Story) {
  const bodyRef = useRef<HTMLDivElement | null>(null);
  const [canScroll, setCanScroll] = useState(false);
  const [atBottom, setAtBottom] = useState(true);
  const [nudging, setNudging] = useState(false);

  const measure = useCallback(() => {
    const body = bodyRef.current;
    if (!body) return;
    const scrollable = body.scrollHeight - body.clientHeight > SCROLL_SLACK_PX;
    setCanScroll(scrollable);
    setAtBottom(!scrollable || body.scrollHeight - body.clientHeight - body.scrollTop < SCROLL_SLACK_PX);
  }, []);

  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(body);
    if (body.firstElementChild) observer.observe(body.firstElementChild);
    window.addEventListener("resize", measure);
    return () => {
      observer.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [measure, story]);

  useEffect(() => {
    if (!nudging) return;
    const timer = window.setTimeout(() => setNudging(false), NUDGE_MS);
    return () => window.clearTimeout(timer);
  }, [nudging]);

  const onWheel = (event: React.WheelEvent) => {
    if (event.deltaY > 0 && atBottom) setNudging(true);
  };
  return { bodyRef, canScroll, atBottom, nudging, measure, onWheel };
}

interface ArticleViewProps {
  story: Story;
  onBack: () => void;
  onMarket: () => void;
  onSelectStory: (story: Story) => void;
}

export function ArticleView({ story, onBack, onMarket, onSelectStory }: ArticleViewProps) {
  const lang = useLang();
  const posts = usePostsStore((state) => state.posts);
  // The window opens with the focus on its close button, not on a related
  // story, where Enter would open another story.
  const closeRef = useRef<HTMLButtonElement>(null);
  const { layerRef, handleBackdropClick } = useOverlayLayer<HTMLDivElement>(true, onBack, { initialFocus: closeRef });
  const cue = useScrollCue(story);
  const related = posts.filter((post) => post.id !== story.id).slice(0, 3);
  const external = isWebUrl(story.externalUrl) ? story.externalUrl : null;

  return (
    <div
      ref={layerRef}
      className="hub-article-layer"
      role="dialog"
      aria-modal="true"
      aria-label={`${story.title} hub article`}
      onClick={handleBackdropClick}
    >
      <div className="hub-article-panel">
        <div
          ref={cue.bodyRef}
          className={["hub-article-scroll", cue.nudging ? "is-nudging" : ""].filter(Boolean).join(" ")}
          onScroll={cue.measure}
          onWheel={cue.onWheel}
        >
          <div className="hub-article-content">
            <header className={`hub-article-cover ivra-glass-card tone-${story.tone}`}>
              <div className="hub-article-cover-text">
                <span className="hub-kicker">{localizeKicker(story.kicker ?? "", lang)}</span>
                <h1 className="hub-article-title">{story.title}</h1>
                <p className="hub-article-lede">{story.body}</p>
              </div>
              <StoryMedia story={story} detail />
            </header>
            <div className={hasArticleBody(story, lang) ? "hub-article-columns-main" : "hub-article-columns-main is-bodyless"}>
              {hasArticleBody(story, lang) ? (
                <main className="hub-article-main ivra-glass-card">
                  <ArticleBody story={story} lang={lang} />
                </main>
              ) : null}
              <aside className="hub-article-side">
                <section className="ivra-glass-card hub-article-side-card">
                  <span className="hub-kicker">{t("hub.storyInfo")}</span>
                  <p>{formatStoryDate(story.publishDate)}</p>
                  <p>{story.readTime}</p>
                  {story.curatedBy ? <p>{`${t("hub.shotBy")} ${story.curatedBy}`}</p> : null}
                </section>
                <section className="ivra-glass-card hub-article-side-card">
                  <span className="hub-kicker">{t("hub.related")}</span>
                  <ul className="hub-article-related">
                    {related.map((post) => (
                      <li key={post.id}>
                        <button type="button" onClick={() => onSelectStory(post)}>
                          <span className="hub-kicker">{localizeKicker(post.kicker ?? "", lang)}</span>
                          <span className="hub-article-related-title">{post.title}</span>
                        </button>
                      </li>
                    ))}
                  </ul>
                </section>
                <section className="ivra-glass-card hub-article-side-card">
                  <span className="hub-kicker">{t("hub.nextStep")}</span>
                  {external ? (
                    <>
                      <h3>{t("hub.relatedPlugin")}</h3>
                      <p>{t("hub.relatedPluginDesc")}</p>
                      <button type="button" className="ivra-button ivra-button-primary" onClick={() => openExternal(external)}>
                        <ExternalLink size={15} aria-hidden="true" />
                        {t("hub.openRelatedPlugin")}
                      </button>
                    </>
                  ) : (
                    <>
                      <h3>{t("hub.findMatchingPlugins")}</h3>
                      <p>{t("hub.marketCtaDesc")}</p>
                      <button type="button" className="ivra-button ivra-button-primary" onClick={onMarket}>
                        <Store size={15} aria-hidden="true" />
                        {t("hub.openMarket")}
                      </button>
                    </>
                  )}
                </section>
              </aside>
            </div>
          </div>
        </div>
        {cue.canScroll ? <div className={cue.atBottom ? "hub-article-cue is-bottom" : "hub-article-cue"} aria-hidden="true" /> : null}
        <button
          ref={closeRef}
          type="button"
          className="ivra-icon-button hub-article-close"
          aria-label={t("hub.closeArticle")}
          onClick={onBack}
        >
          <X size={16} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}

export function ArticlePopout({
  storyId,
  initialStory,
  onClose = closeOwnWindow,
  onStoryShown,
}: {
  storyId: string;
  initialStory: Story | null;
  onClose?: () => void;
  // Told the title of the story on show, whenever it changes, so the
  // window's title and strip can follow it.
  onStoryShown?: (title: string) => void;
}) {
  useLang();
  const [target, setTarget] = useState<{ id: string; story: Story | null }>(() => ({
    id: storyId,
    story: storyFromPayload(initialStory),
  }));
  const held = usePostsStore((state) => state.posts.find((post) => post.id === target.id));
  const story = held ?? target.story;

  useEffect(
    () =>
      listenUntilStopped("article:open", (event) => {
        const payload = event.payload as { storyId?: unknown; story?: unknown } | null;
        const next = storyFromPayload(payload?.story);
        if (!next || typeof payload?.storyId !== "string" || payload.storyId !== next.id) return;
        setTarget({ id: next.id, story: next });
      }),
    [],
  );

  const shownTitle = story?.title;
  useEffect(() => {
    if (typeof shownTitle === "string") onStoryShown?.(shownTitle);
  }, [shownTitle, onStoryShown]);

  if (!story) {
    return (
      <div className="ivra-popout-page hub-article-waiting" data-story-id={target.id}>
        <span className="hub-kicker">IVRA Works</span>
        <p>{t("hub.loadingArticle")}</p>
      </div>
    );
  }
  return (
    <div className="ivra-popout-page hub-article-popout" data-story-id={story.id}>
      <ArticleView
        story={story}
        onBack={onClose}
        onMarket={() => void broadcastOpenMarket().finally(onClose)}
        onSelectStory={(next) => setTarget({ id: next.id, story: next })}
      />
    </div>
  );
}
