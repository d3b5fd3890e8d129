// The account session of this window. Restoring a stored session and the
// account calls come with the sign-in screens; until then a window starts
// signed out.

import { create } from "zustand";

export interface User {
  id: string;
  displayName: string;
  email?: string | null;
  phone?: string | null;
  totpEnabled?: boolean;
  isAdmin?: boolean;
  [field: string]: unknown;
}

export type AuthModalMode = "login" | "register" | "reset";

interface AuthState {
  user: User | null;
  token: string | null;
  isLoading: boolean;
  isBootstrapping: boolean;
  error: string | null;
  isAuthModalOpen: boolean;
  authModalMode: AuthModalMode;
  bootstrap(): Promise<void>;
  logout(): Promise<void>;
  openAuthModal(mode?: AuthModalMode): void;
  closeAuthModal(): void;
  setAuthModalMode(mode: AuthModalMode): void;
}

export const useAuthStore = create<AuthState>()((set) => ({
  user: null,
  token: null,
  isLoading: false,
  isBootstrapping: true,
  error: null,
  isAuthModalOpen: false,
  authModalMode: "login",
  async bootstrap() {
    set({ isBootstrapping: false });
  },
  async logout() {
    set({ user: null, token: null, error: null, isLoading: false });
  },
  openAuthModal(mode = "login") {
    set({ isAuthModalOpen: true, authModalMode: mode, error: null });
  },
  closeAuthModal() {
    set({ isAuthModalOpen: false, error: null });
  },
  setAuthModalMode(mode) {
    set({ authModalMode: mode, error: null });
  },
}));

export const authStore = useAuthStore;
