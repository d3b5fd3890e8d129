export { updateStore, useUpdateStore, getAppVersion, checkForUpdate, installUpdate } from "./updateStore";
export { SettingsView } from "./SettingsView";
export { SupportView } from "./SupportView";
export { CoffeeDialog } from "./CoffeeDialog";
export { UpdateDialog } from "./UpdateDialog";
export { isLargeDownloadNoticeOn, setLargeDownloadNotice } from "./preferences";
