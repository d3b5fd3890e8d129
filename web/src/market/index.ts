export { catalogStore, useCatalogStore, type DataSource } from "./catalogStore";
export { tagsStore, useTagsStore } from "./tagsStore";
export { MarketView, type PluginRef } from "./MarketView";
export { PluginDetailPopout } from "./PluginDetailPopout";
