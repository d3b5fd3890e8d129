export { NodeToggleView } from "./NodeToggleView";
