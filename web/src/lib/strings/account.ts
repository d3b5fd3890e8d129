// The account pair of string tables: the account overlay, security and the
// sign-in texts. Both tables hold the same keys in the same order.

export const accountEn: Record<string, string> = {
  "account.tierAdmin": "Admin",
  "account.tierUser": "User",
};

export const accountZh: Record<string, string> = {
  "account.tierAdmin": "管理员",
  "account.tierUser": "用户",
};
