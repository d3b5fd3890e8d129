export { authStore, useAuthStore, type User, type AuthModalMode } from "./authStore";
export { AuthDialog } from "./AuthDialog";
export { AccountOverlay } from "./AccountOverlay";
