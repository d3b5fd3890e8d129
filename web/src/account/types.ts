// The user record as the service returns it, kept whole.
export interface User {
  id: string;
  displayName: string;
  email?: string | null;
  phone?: string | null;
  totpEnabled?: boolean;
  isAdmin?: boolean;
  [field: string]: unknown;
}

export type AuthModalMode = "login" | "register" | "forgot" | "changePassword" | "changeEmail" | "changePhone" | "bind" | "totpSetup";
