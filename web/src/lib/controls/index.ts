// Controls more than one area uses: pickers, menus, panels and drag-out
// (the empty state is lib's EmptyState).
export { OptionPicker, type OptionPickerProps } from "./OptionPicker";
export { ContextMenu, type ContextMenuItem, type ContextMenuProps } from "./ContextMenu";
export { LoadingPanel, ErrorPanel } from "./Panels";
export { contextMenuPosition, keyboardMenuPoint, optionMenuPosition, type Point } from "./geometry";
export { DragOut, useDragOut, dragFiles, HOLD_MS, type DragRecord } from "./DragOut";
export { makeDragPreview, preloadDragPreview } from "./dragPreview";
export { Picture } from "./Picture";
