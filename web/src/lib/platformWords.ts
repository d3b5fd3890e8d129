// The words a text uses for a facility of the desktop the program runs on:
// its file manager, its Trash, the place of the tray item, the keyring and
// the permissions of global hotkeys. The string tables read them from here,
// so each language keeps one table and each platform its words in one place.

export type PlatformName = "macos" | "linux";

export interface PlatformWordSet {
  openInFileManager: string;
  revealInFileManager: string;
  theTrash: string;
  trashName: string;
  removeFromThisComputer: string;
  keepInTray: string;
  keyring: string;
  resolveOrDesktop: string;
  hotkeyPermissionsHelp: string;
  hotkeyDenied: string;
  hotkeyPermWarn: string;
  hotkeyInputLabel: string;
  // Shown in place of the settings button where the desktop has no setting
  // that could grant the permission; empty where it has one.
  hotkeyInputNote: string;
  // The permission that lets the typing guard read other programs' fields;
  // null where the desktop has no such permission.
  hotkeyAccessLabel: string | null;
  // How hotkeys show the modifiers that hotkey strings store as "Cmd" (the
  // Command key, or Super) and "Opt" (Option, or Alt).
  cmdKeyName: string;
  optKeyName: string;
  // Resolve's own shortcuts for its memories, as the help names them.
  memoryKeys: string;
  // Where Resolve's script host lives and what to do when it is not found.
  scriptHostHint: string;
  // The systems the one universal package serves, as the console names them;
  // a build that installs it on Linux names Linux too.
  packagePlatforms: string;
  // The refusal of a bare key while a hotkey is recorded.
  bareKeyRejected: string;
}

const macosEn: PlatformWordSet = {
  openInFileManager: "Open in Finder",
  revealInFileManager: "Reveal in Finder",
  theTrash: "the macOS Trash",
  trashName: "Trash",
  removeFromThisComputer: "Remove from this Mac?",
  keepInTray: "Keep app in menu bar",
  keyring: "keyring",
  resolveOrDesktop: "Resolve or macOS",
  hotkeyPermissionsHelp: [
    "ZENTO+ requires two macOS permissions to use global hotkeys when Resolve is the active application:",
    "• <strong>Accessibility</strong> — detect key presses from anywhere",
    "• <strong>Input Monitoring</strong> — capture keyboard input",
    "If not granted, hotkeys only work when the ZENTO+ window has focus.",
  ].join("\n"),
  hotkeyDenied: "Needed",
  hotkeyPermWarn: "Authorize ZENTO+ to use global hotkeys (app may need restart)",
  hotkeyInputLabel: "Input Monitoring",
  hotkeyInputNote: "",
  hotkeyAccessLabel: "Accessibility",
  cmdKeyName: "Cmd",
  optKeyName: "Opt",
  memoryKeys: "Cmd+1~8",
  scriptHostHint:
    "ZENTO+ runs its scripts through fuscript inside the DaVinci Resolve application in Applications. Install Resolve there, then restart IVRA Manager.",
  packagePlatforms: "Mac + Windows",
  bareKeyRejected: "⚠ This key would trigger while typing — disabled.",
};

const macosZh: PlatformWordSet = {
  openInFileManager: "在访达中打开",
  revealInFileManager: "在访达中显示",
  theTrash: "废纸篓",
  trashName: "废纸篓",
  removeFromThisComputer: "从这台 Mac 移除？",
  keepInTray: "在菜单栏保留应用",
  keyring: "钥匙串",
  resolveOrDesktop: "Resolve 或 macOS",
  hotkeyPermissionsHelp: [
    "ZENTO+ 需要两项 macOS 权限，才能在 Resolve 为活动应用时使用全局快捷键：",
    "• <strong>Accessibility</strong>（辅助功能）— 从任意位置检测按键",
    "• <strong>Input Monitoring</strong>（输入监控）— 捕获键盘输入",
    "如果未授权，快捷键仅在 ZENTO+ 窗口自身聚焦时生效。点击 <strong>Settings</strong> 打开系统偏好设置。",
  ].join("\n"),
  hotkeyDenied: "未授权",
  hotkeyPermWarn: "需要授权才能使用全局快捷键（可能需要重启软件）",
  hotkeyInputLabel: "输入监控 (Input Monitoring)",
  hotkeyInputNote: "",
  hotkeyAccessLabel: "辅助使用 (Accessibility)",
  cmdKeyName: "Cmd",
  optKeyName: "Opt",
  memoryKeys: "Cmd+1~8",
  scriptHostHint: "ZENTO+ 通过“应用程序”中 DaVinci Resolve 应用内的 fuscript 运行脚本。请将 Resolve 安装到那里，然后重启 IVRA Manager。",
  packagePlatforms: "Mac + Windows",
  bareKeyRejected: "⚠ 该快捷键在打字时会误触，已禁用。",
};

const linuxEn: PlatformWordSet = {
  openInFileManager: "Show in File Manager",
  revealInFileManager: "Show in File Manager",
  theTrash: "the Trash",
  trashName: "Trash",
  removeFromThisComputer: "Remove from this computer?",
  keepInTray: "Keep app in the system tray",
  keyring: "keyring",
  resolveOrDesktop: "Resolve or the desktop",
  hotkeyPermissionsHelp: [
    "On an X11 desktop ZENTO+ hears its global hotkeys while Resolve is the active application; nothing needs to be granted.",
    "In a Wayland session they work while Resolve, an X11 program, is in front, through the session's X server (XWayland); where ZENTO+ cannot open that display, the hotkeys work only while its own window has focus.",
    "One-key hotkeys are held back while you type in a Resolve text field that Resolve shows on the desktop's accessibility bus; where it shows none, they also fire while typing.",
  ].join("\n"),
  hotkeyDenied: "Unavailable",
  hotkeyPermWarn: "Global hotkeys are not available in this Wayland session",
  hotkeyInputLabel: "Keys pressed in Resolve",
  hotkeyInputNote: "Wayland does not let programs watch them; hotkeys work while this window has focus, or in an X11 session",
  hotkeyAccessLabel: null,
  cmdKeyName: "Super",
  optKeyName: "Alt",
  memoryKeys: "Ctrl+1~8",
  scriptHostHint:
    "ZENTO+ runs its scripts through fuscript, which DaVinci Resolve installs as /opt/resolve/libs/Fusion/fuscript. Install Resolve there, or put fuscript on the PATH, then restart IVRA Manager.",
  packagePlatforms: "Mac, Windows and Linux",
  // Where Resolve publishes nothing on the accessibility bus, a one-key
  // hotkey also fires while the user types in Resolve.
  bareKeyRejected: "⚠ This key would trigger while typing, in Resolve too — disabled.",
};

const linuxZh: PlatformWordSet = {
  openInFileManager: "在文件管理器中显示",
  revealInFileManager: "在文件管理器中显示",
  theTrash: "回收站",
  trashName: "回收站",
  removeFromThisComputer: "从这台电脑移除？",
  keepInTray: "在系统托盘中保留应用",
  keyring: "密钥环",
  resolveOrDesktop: "Resolve 或桌面系统",
  hotkeyPermissionsHelp: [
    "在 X11 桌面上，Resolve 为活动应用时 ZENTO+ 即可接收全局快捷键，无需任何授权。",
    "在 Wayland 会话中，Resolve（X11 程序）在前台时，快捷键经由会话的 X 服务器（XWayland）同样生效；若 ZENTO+ 无法打开该显示，快捷键仅在其自身窗口聚焦时生效。",
    "在 Resolve 的文本框中打字时，若 Resolve 在桌面辅助技术总线上公开该文本框，单键快捷键不会触发；若未公开，打字时也会触发。",
  ].join("\n"),
  hotkeyDenied: "不可用",
  hotkeyPermWarn: "当前 Wayland 会话无法使用全局快捷键",
  hotkeyInputLabel: "Resolve 中的按键",
  hotkeyInputNote: "Wayland 不允许程序监听这些按键；快捷键在本窗口聚焦时或在 X11 会话中可用",
  hotkeyAccessLabel: null,
  cmdKeyName: "Super",
  optKeyName: "Alt",
  memoryKeys: "Ctrl+1~8",
  scriptHostHint:
    "ZENTO+ 通过 fuscript 运行脚本，DaVinci Resolve 会将其安装为 /opt/resolve/libs/Fusion/fuscript。请将 Resolve 安装到该位置，或将 fuscript 加入 PATH，然后重启 IVRA Manager。",
  packagePlatforms: "Mac、Windows 和 Linux",
  bareKeyRejected: "⚠ 该快捷键在打字时（包括在 Resolve 中打字）会误触，已禁用。",
};

export const PLATFORM_WORDS: Record<PlatformName, { en: PlatformWordSet; zh: PlatformWordSet }> = {
  macos: { en: macosEn, zh: macosZh },
  linux: { en: linuxEn, zh: linuxZh },
};

/** The platform this build is for, fixed when the page is built. */
export const BUILD_PLATFORM: PlatformName = __IVRA_PLATFORM__ === "macos" ? "macos" : "linux";

export const platformWords = PLATFORM_WORDS[BUILD_PLATFORM];
