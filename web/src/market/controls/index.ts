export { OptionPicker, type OptionPickerProps } from "./OptionPicker";
export { ContextMenu, type ContextMenuItem, type ContextMenuProps } from "./ContextMenu";
export { LoadingPanel, EmptyPanel, ErrorPanel } from "./Panels";
export { MarketToolbar, TYPE_OPTIONS, STATUS_OPTIONS, SORT_OPTIONS, type MarketToolbarProps } from "./MarketToolbar";
export { contextMenuPosition, optionMenuPosition } from "./geometry";
export { TagPicker, TAG_LIMIT, tagMenuPosition, deleteSubmenuPosition, type TagPickerProps } from "./TagPicker";
export { DragOut, useDragOut, dragFiles } from "./DragOut";
export { makeDragPreview } from "./dragPreview";
