export { catalogStore, useCatalogStore, type DataSource } from "./catalogStore";
export { tagsStore, useTagsStore, type Tag } from "./tagsStore";
export { favoritesStore, useFavoritesStore } from "./favoritesStore";
export * from "./catalogModel";
export * from "./controls";
export { PluginCard } from "./PluginCard";
export { MarketView, type PluginRef } from "./MarketView";
export { PluginDetailPopout } from "./PluginDetailPopout";
