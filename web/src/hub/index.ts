export { postsStore, usePostsStore, type Story } from "./postsStore";
export { contentEntriesStore, useContentEntriesStore } from "./contentEntriesStore";
export { placementsStore, usePlacementsStore } from "./placementsStore";
export { HubView } from "./HubView";
export { ArticlePopout } from "./ArticlePopout";
export { ArchivePopout } from "./ArchivePopout";
