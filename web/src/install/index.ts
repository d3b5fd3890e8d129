export { installStore, useInstallStore } from "./installStore";
