export { updateStore, getAppVersion, resetAppVersionForTesting } from "./updateStore";
export { UpdateDialog } from "./UpdateDialog";
