export { MarketToolbar, TYPE_OPTIONS, STATUS_OPTIONS, SORT_OPTIONS, type MarketToolbarProps } from "./MarketToolbar";
export { TagPicker, TAG_LIMIT, tagMenuPosition, deleteSubmenuPosition, useInsideWindow, type TagPickerProps } from "./TagPicker";
