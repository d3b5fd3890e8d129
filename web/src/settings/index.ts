export { updateStore, getAppVersion, resetAppVersionForTesting } from "./updateStore";
export { SettingsView } from "./SettingsView";
export { SupportView } from "./SupportView";
export { CoffeeDialog } from "./CoffeeDialog";
export { UpdateDialog } from "./UpdateDialog";
