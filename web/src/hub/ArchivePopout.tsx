import { useMemo, useState } from "react";
import { Search, X } from "lucide-react";

import { t, useLang, useOverlayLayer } from "../lib";
import { ArticleBody, formatStoryDate } from "./ArticleBody";
import { closeOwnWindow } from "./ArticlePopout";
import { StoryMedia } from "./HubView";
import { usePostsStore } from "./postsStore";
import { localizeKicker, type Story } from "./storyModel";
import "./story.css";
import "./article.css";
import "./archive.css";

export function filterArchive(stories: Story[], query: string): Story[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return stories;
  return stories.filter(
    (story) => (story.title ?? "").toLowerCase().includes(needle) || (story.kicker ?? "").toLowerCase().includes(needle),
  );
}

interface ArchiveViewProps {
  stories: Story[];
  activeStory: Story | null;
  onClose: () => void;
  setArchiveStory: (story: Story) => void;
}

function ArchiveView({ stories, activeStory, onClose, setArchiveStory }: ArchiveViewProps) {
  const lang = useLang();
  const [query, setQuery] = useState("");
  const { layerRef, handleBackdropClick } = useOverlayLayer<HTMLDivElement>(true, onClose);
  const shown = filterArchive(stories, query);
  return (
    <div
      ref={layerRef}
      className="hub-archive-layer"
      role="dialog"
      aria-modal="true"
      aria-label={t("hub.archive")}
      onClick={handleBackdropClick}
    >
      <div className="hub-archive-panel">
        <aside className="hub-archive-side ivra-glass-card">
          <label className="hub-archive-search">
            <Search size={14} aria-hidden="true" />
            <input
              type="search"
              value={query}
              placeholder={t("hub.searchPosts")}
              aria-label={t("hub.searchPosts")}
              onChange={(event) => setQuery(event.target.value)}
            />
          </label>
          <ul className="hub-archive-list">
            {shown.map((story) => (
              <li key={story.id}>
                <button
                  type="button"
                  className={story.id === activeStory?.id ? "hub-archive-row is-current" : "hub-archive-row"}
                  aria-current={story.id === activeStory?.id ? "true" : undefined}
                  onClick={() => setArchiveStory(story)}
                >
                  <span className="hub-kicker">{localizeKicker(story.kicker ?? "", lang)}</span>
                  <span className="hub-archive-row-title">{story.title}</span>
                  <span className="hub-archive-row-meta">{[formatStoryDate(story.publishDate ?? ""), story.readTime].join(" · ")}</span>
                </button>
              </li>
            ))}
          </ul>
        </aside>
        <div className="hub-archive-reader">
          {activeStory && activeStory.id ? (
            <>
              <header className={`hub-article-cover ivra-glass-card tone-${activeStory.tone}`}>
                <div className="hub-article-cover-text">
                  <span className="hub-kicker">{localizeKicker(activeStory.kicker ?? "", lang)}</span>
                  <h1 className="hub-article-title">{activeStory.title}</h1>
                  <p className="hub-article-lede">{activeStory.body}</p>
                  <p className="hub-archive-row-meta">
                    {[formatStoryDate(activeStory.publishDate ?? ""), activeStory.readTime].join(" · ")}
                  </p>
                </div>
                <StoryMedia story={activeStory} compact />
              </header>
              <main className="hub-article-main ivra-glass-card">
                <ArticleBody story={activeStory} lang="zh" />
              </main>
            </>
          ) : null}
        </div>
        <button type="button" className="ivra-icon-button hub-archive-close" aria-label={t("hub.closeArchive")} onClick={onClose}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}

export function ArchivePopout({ onClose = closeOwnWindow }: { onClose?: () => void }) {
  const posts = usePostsStore((state) => state.posts);
  const stories = useMemo(() => posts.filter((post) => post.showInOverview !== false), [posts]);
  const [chosenId, setChosenId] = useState<string | null>(null);
  const active = stories.find((story) => story.id === chosenId) ?? stories[0] ?? null;
  return (
    <div className="ivra-popout-page hub-archive-popout">
      <ArchiveView stories={stories} activeStory={active} onClose={onClose} setArchiveStory={(story) => setChosenId(story.id)} />
    </div>
  );
}
