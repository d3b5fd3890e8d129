export { catalogStore, useCatalogStore, type DataSource } from "./catalogStore";
export { tagsStore, useTagsStore, type Tag } from "./tagsStore";
export { favoritesStore, useFavoritesStore } from "./favoritesStore";
export * from "./catalogModel";
export * from "./controls";
export { PluginCard, type PluginCardProps } from "./PluginCard";
export { cardStatus, CARD_STATUS_LABEL, typeCapsule, capsuleStyle, fileExtension, type CardStatus, type CardMode } from "./cardModel";
export { cardMenuItems, type CardMenuHandlers } from "./cardManage";
export { FavoriteStar, RenameField } from "./CardParts";
// The views themselves load when first shown (./lazy); a type-only export
// brings none of their code.
export type { PluginRef } from "./MarketView";
