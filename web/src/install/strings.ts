// The install engine's texts that views show in both UI languages.

import type { StringTable, TranslationOf } from "../lib/i18n";

export const installEn = {
  "install.rootNotWritable":
    "IVRA Manager cannot write to {path}, so nothing can be installed there. Choose another folder under Settings → DaVinci & Plugin Paths, or ask an administrator to give your user account write access to this folder.",
  "install.recoveredTitle": "Interrupted installs undone",
  "install.recoveredMessage":
    "IVRA Manager was closed while installing {names}. The add-ons are as they were before; install them again to finish.",
} as const satisfies StringTable;

export const installZh: TranslationOf<typeof installEn> = {
  "install.rootNotWritable":
    "IVRA Manager 无法写入 {path}，因此无法安装到这里。请在“设置 → DaVinci 与插件路径”中选择其他文件夹，或请管理员为你的用户账户开放此文件夹的写入权限。",
  "install.recoveredTitle": "已撤销中断的安装",
  "install.recoveredMessage": "IVRA Manager 在安装 {names} 时被关闭。这些插件已恢复到安装前的状态；请重新安装以完成。",
};
