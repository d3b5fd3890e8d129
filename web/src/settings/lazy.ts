// The settings' overlays, loaded when first opened.
export { SettingsView } from "./SettingsView";
export { SupportView } from "./SupportView";
export { CoffeeDialog } from "./CoffeeDialog";
