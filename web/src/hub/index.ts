export { postsStore, usePostsStore, POSTS_STORAGE_KEY, type Story } from "./postsStore";
export { contentEntriesStore, useContentEntriesStore } from "./contentEntriesStore";
export { placementsStore, usePlacementsStore } from "./placementsStore";
export * from "./storyModel";
export * from "./safeContent";
export { sanitizeArticleHtml } from "./sanitizeHtml";
export { parseArticleExport } from "./articleExport";
export { builtinStories } from "./builtinStories";
export { fetchContentEntryList, loadContentEntries, loadPlacements, lookupVideo } from "./contentApi";
export { HubView } from "./HubView";
// The popouts' views load in their own windows, but their rules stay in the
// one style sheet every window shares, in their place in it.
import "./story.css";
import "./article.css";
import "./archive.css";
export { ArticleBody } from "./ArticleBody";
export { HubVideoPlayer } from "./HubVideoPlayer";
export { HubLayout as HubLayoutView } from "./HubView";
