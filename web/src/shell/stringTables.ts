// Every area's pair of string tables, registered in one place when a page
// starts (and by the test set-up), never as a side effect of an import. An
// area's strings module is, beside its index, the one module others may
// import: it holds only data, so loading it starts nothing.

import { accountEn, accountZh } from "../account/strings";
import { adminEn, adminZh } from "../admin/strings";
import { hubEn, hubZh } from "../hub/strings";
import { installEn, installZh } from "../install/strings";
import { type Lang, registerDict, type StringTable } from "../lib/i18n";
import { mainEn, mainZh } from "../lib/strings";
import { managerEn, managerZh } from "../manager/strings";
import { marketEn, marketZh } from "../market/strings";
import { settingsEn, settingsZh } from "../settings/strings";

export interface StringTablePair {
  name: string;
  en: StringTable;
  zh: StringTable;
}

export const STRING_TABLES: readonly StringTablePair[] = [
  { name: "main", en: mainEn, zh: mainZh },
  { name: "account", en: accountEn, zh: accountZh },
  { name: "hub", en: hubEn, zh: hubZh },
  { name: "install", en: installEn, zh: installZh },
  { name: "market", en: marketEn, zh: marketZh },
  { name: "admin", en: adminEn, zh: adminZh },
  { name: "manager", en: managerEn, zh: managerZh },
  { name: "settings", en: settingsEn, zh: settingsZh },
];

export function registerStringTables(): void {
  for (const pair of STRING_TABLES) {
    for (const lang of ["en", "zh"] as const satisfies readonly Lang[]) registerDict(lang, pair[lang]);
  }
}
