// The account overlay, loaded when first opened.
export { AccountOverlay } from "./AccountOverlay";
