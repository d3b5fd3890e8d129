export {
  authStore,
  useAuthStore,
  registerSessionCallbacks,
  NOT_SIGNED_IN,
  type AuthState,
  type User,
  type AuthModalMode,
} from "./authStore";
export { AuthApiError, authApi, isAuthApiError, readAuthResponse } from "./authApi";
export { saveAuthSession, loadAuthSession, clearAuthSession, type StoredSession } from "./session";
export { AuthDialog } from "./AuthDialog";
export { listenForSignInHandoff } from "./handoff";
export { preloadQrEncoder } from "./fields";
