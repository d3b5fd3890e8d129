// The hub's popout views (the article and the archive), loaded by their own
// windows.
export { ArticlePopout, ArticleView } from "./ArticlePopout";
export { ArchivePopout } from "./ArchivePopout";
