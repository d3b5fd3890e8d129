// The install engine's texts that views show in both UI languages.

import type { StringTable, TranslationOf } from "../lib/i18n";
import { platformWords } from "../lib/platformWords";

export const installEn = {
  "install.rootNotWritable":
    "IVRA Manager cannot write to {path}, so nothing can be installed there. Choose another folder under Settings → DaVinci & Plugin Paths, or ask an administrator to give your user account write access to this folder.",
  "install.rootRefused":
    "{path} cannot be an install root: IVRA Manager lists the add-on files it finds in a root and moves the ones you remove to the Trash, so a root may not be the whole disk, your home folder or a folder of the system. Choose a folder of its own, such as Resolve's LUT folder.",
  "install.rootRelative":
    "“{path}” cannot be an install root: an install root is a full path that begins with /. Choose the folder again under Settings → DaVinci & Plugin Paths.",
  "install.rootThroughLink":
    "{path} cannot be an install root: the way to it leads through the link {link} to the whole disk, your home folder or a folder of the system. Choose a folder of its own, such as Resolve's LUT folder.",
  "install.recoveredTitle": "Interrupted installs undone",
  "install.recoveredMessage":
    "IVRA Manager was closed while installing {names}. The add-ons are as they were before; install them again to finish.",
  "install.recoveredFailedMessage":
    "IVRA Manager could not finish installing {names}. The add-ons are as they were before; install them again to finish.",
  "install.recoveryKeptTitle": "Interrupted installs left in place",
  "install.recoveryKeptMessage": "IVRA Manager could not finish undoing {names} and left what it found in place. The log names the reason.",
  "install.scanningTitle": "Scanning",
  "install.scanningMessage": "Scanning the install folders",
  "install.scanningKind": "Scanning {kind} files · {files} files, {count} found",
  "install.scanDoneTitle": "Scan complete",
  "install.scanNoneNew": "Found {files} file(s) in install roots, none new.",
  "install.scanSomeNew": "Discovered {count} new file(s) in install roots. {files} file(s) in all.",
  "install.scanUnreadable": "Could not read {count} folder(s); what was found there before is kept.",
  "install.scanSaveFailedTitle": "Save failed",
  "install.scanSaveFailedMessage": "Found {count} file(s) but could not save them.",
} as const satisfies StringTable;

export const installZh: TranslationOf<typeof installEn> = {
  "install.rootNotWritable":
    "IVRA Manager 无法写入 {path}，因此无法安装到这里。请在“设置 → DaVinci 与插件路径”中选择其他文件夹，或请管理员为你的用户账户开放此文件夹的写入权限。",
  "install.rootRefused": `{path} 不能作为安装根目录：IVRA Manager 会列出根目录中找到的插件文件，并把你移除的文件移到${platformWords.zh.trashName}，因此根目录不能是整个磁盘、你的主文件夹或系统文件夹。请选择一个专用文件夹，例如 Resolve 的 LUT 文件夹。`,
  "install.rootRelative":
    "“{path}”不能作为安装根目录：安装根目录必须是以 / 开头的完整路径。请在“设置 → DaVinci 与插件路径”中重新选择文件夹。",
  "install.rootThroughLink":
    "{path} 不能作为安装根目录：通往它的路径经过链接 {link}，指向整个磁盘、你的主文件夹或系统文件夹。请选择一个专用文件夹，例如 Resolve 的 LUT 文件夹。",
  "install.recoveredTitle": "已撤销中断的安装",
  "install.recoveredMessage": "IVRA Manager 在安装 {names} 时被关闭。这些插件已恢复到安装前的状态；请重新安装以完成。",
  "install.recoveredFailedMessage": "IVRA Manager 未能完成 {names} 的安装。这些插件已恢复到安装前的状态；请重新安装以完成。",
  "install.recoveryKeptTitle": "中断的安装已原样保留",
  "install.recoveryKeptMessage": "IVRA Manager 未能撤销 {names}，已将找到的内容原样保留。原因见日志。",
  "install.scanningTitle": "扫描中",
  "install.scanningMessage": "正在扫描安装文件夹",
  "install.scanningKind": "正在扫描 {kind} 文件 · 已扫描 {files} 个，找到 {count} 个",
  "install.scanDoneTitle": "扫描完成",
  "install.scanNoneNew": "在安装根目录中找到 {files} 个文件，没有新文件。",
  "install.scanSomeNew": "在安装根目录中发现 {count} 个新文件，共 {files} 个文件。",
  "install.scanUnreadable": "无法读取 {count} 个文件夹；先前在其中找到的文件予以保留。",
  "install.scanSaveFailedTitle": "保存失败",
  "install.scanSaveFailedMessage": "找到 {count} 个文件，但无法保存。",
};
