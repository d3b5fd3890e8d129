// Identifier and password rules of the account forms, and what the account
// page derives from a user.

import type { User } from "./types";

const PHONE = /^(\+86|0086)?1[3-9]\d{9}$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const isPhone = (text: string) => PHONE.test(text.trim());
export const isEmail = (text: string) => EMAIL.test(text.trim());
export const isIdentifier = (text: string) => isPhone(text) || isEmail(text);

export function isStrongPassword(password: string): boolean {
  return password.length >= 8 && /[A-Za-z]/.test(password) && /\d/.test(password);
}

// Code fields hold digits only, at most six.
export const codeInput = (text: string) => text.replace(/\D/g, "").slice(0, 6);
export const isSixDigits = (text: string) => /^\d{6}$/.test(text);

// The authenticator switch-off takes backup codes too, which are longer.
export const disableCodeInput = (text: string) => text.trim().toUpperCase().slice(0, 10);

export type RecoveryLevel = "phone" | "totp" | "zero";

export function recoveryLevel(user: User | null): RecoveryLevel {
  if (user?.phone) return "phone";
  if (user?.totpEnabled) return "totp";
  return "zero";
}

export type BindKind = "phone" | "email";

export const bindKind = (user: User | null): BindKind => (user?.email ? "phone" : "email");

export function maskPhone(phone: string): string {
  return /^\d{11}$/.test(phone) ? `${phone.slice(0, 3)}****${phone.slice(7)}` : phone;
}
