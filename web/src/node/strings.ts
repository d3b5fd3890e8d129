// The node tab's own texts. The tab keeps a language of its own, apart from
// the application's, stored under "ivra_nt_lang" and Chinese unless it says
// "en". Texts are not filled from placeholders; messages are joined.

import { useSyncExternalStore } from "react";

import { platformWords } from "../lib/platformWords";

const nodeEn = {
  addGroup: "+ Group",
  refresh: "Refresh",
  addPreset: "Add New Preset",
  presets: "Presets",
  noPreset: "No presets",
  save: "Save",
  saved: "Preset saved ✓",
  loaded: "Preset loaded ✓",
  renamePreset: "Rename",
  deletePreset: "Delete",
  noGroups: "No groups yet",
  noGroupsHint: 'Click "+ Group" to create one',
  connected: "Connected",
  resolveAbsent: "DaVinci Resolve is not running, or it does not let scripts in",
  hostAbsent: "DaVinci Resolve's script host (fuscript) was not found",
  hostAbsentHint: platformWords.en.scriptHostHint,
  resolveAbsentHint:
    "Start Resolve, open a project with a timeline, and set Preferences → System → General → External scripting using to Local; then press Refresh. Groups can be made and saved meanwhile.",
  batch: "Batch",
  allClips: "(All clips)",
  group_tog: "Group Tree Mode",
  node: "Node",
  nodes: "Nodes",
  "lvl.group_pre": "Pre-Clip Group",
  "lvl.clip": "Clip",
  "lvl.group_post": "Post-Clip Group",
  "lvl.timeline": "Timeline",
  loadFailed: "Preset could not be loaded",
  saveFailed: "Preset not saved",
  renameFailed: "Preset not renamed",
  keyLabel: "Key:",
  setHk: "Set shortcut",
  pressKey: "Press key...",
  conflict: "Conflict",
  conflictUnknown: "Resolve shortcut conflict",
  bareKeyRejected: platformWords.en.bareKeyRejected,
  bareKeyHint: "add a modifier, e.g. Shift+1",
  masterHk: "Hotkeys",
  masterHkOn: "Master: On",
  masterHkOff: "Master: Off",
  masterHkHint: "Global hotkey master switch. Turn off to stop ZENTO+ shortcuts from responding (also toggleable from the tray menu).",
  sysPerm: "System",
  granted: "Granted",
  denied: platformWords.en.hotkeyDenied,
  permWarn: platformWords.en.hotkeyPermWarn,
  accLabel: platformWords.en.hotkeyAccessLabel ?? "",
  inputMonLabel: platformWords.en.hotkeyInputLabel,
  inputMonNote: platformWords.en.hotkeyInputNote,
  settingsBtn: "Settings",
  h1: "① Refresh",
  h1d: "Re-scan the current DaVinci Resolve timeline node graph to discover all connected nodes. Use after adding or removing nodes in the node editor.",
  h2: "② Connection Status",
  h2d: "Shows whether ZENTO+ is connected to the <strong>hotkey daemon</strong> (a background service that listens for keyboard shortcuts even when Resolve is in the foreground). <strong>● Connected</strong> = ready. <strong>○ Disconnected</strong> = daemon not running or communication broken.<br /><br />Click <strong>Refresh</strong> to reconnect.",
  h3: "③ System Permissions",
  h3d: platformWords.en.hotkeyPermissionsHelp,
  h4: "④ Add a Group",
  h4d: "Create a group of Resolve nodes to switch together. Each group has its own toggle switch, hotkey badge, and node list.",
  h5: "⑤ Group Card",
  h5d: "Each card is a group. Click the left arrow to <strong>collapse/expand</strong>. Hover the name and click the pencil icon to <strong>rename</strong>.",
  h6: "⑥ Toggle Switch",
  h6d: `The group master switch — <strong>enable or disable</strong> all nodes in the group at once. A red conflict badge appears when the hotkey conflicts with ${platformWords.en.resolveOrDesktop}.`,
  h7: "⑦ Hotkey Badge",
  h7d: "Click the badge to record a keyboard shortcut (e.g. <kbd>F1</kbd>, <kbd>Ctrl+9</kbd>). Press it any time to toggle the group — even while Resolve is in the foreground.",
  h7note: `⚠️ <strong>Conflict warning</strong>: if the key is already taken by Resolve (e.g. <kbd>${platformWords.en.memoryKeys}</kbd> = Load Memory), a red badge shows the conflict. You can keep using the shortcut or pick a key without a conflict.`,
  h8: "⑧ Node Capsule & Batch",
  h8d: "Click a capsule to <strong>toggle that specific node</strong>. Check the <strong>Batch</strong> checkbox at the bottom of a card to mark it for batch mode.",
  h9: "⑨ Batch Mode",
  h9d: "For <strong>GPU-heavy plugins</strong> — noise reduction, grain, glow, Dehancer, OFX plugins, etc. Enable batch on multiple groups, then trigger all at once. Temporarily disable heavy effects during playback, then restore all in one click.",
  h10: "⑩ Presets",
  h10d: "Save your current group configuration (nodes, names, hotkeys) as a preset. Load them with one click — switch between shot types or workflows quickly.",
  h11: "💡 Tip — Debug Plugins",
  h11d: "Place <strong>skin detection, exposure checking</strong> and other debug plugins on dedicated timeline node areas. Assign them to ZENTO+ groups with hotkeys — toggle without entering the Resolve node editor.",
  h12: "⑪ Group Tree Mode",
  h12d: "If you use <strong>Color Groups</strong>, enable this switch to see the group node tree (Pre-Clip Group / Post-Clip Group).<br /><br />Node order:<br /><strong>Pre-Clip Group</strong> — IDT, input transforms, pre-processing<br /><strong>Clip</strong> — per-clip grading<br /><strong>Post-Clip Group</strong> — group-level adjustments, before DRT<br /><strong>Timeline</strong> — global timeline adjustments",
} as const satisfies Record<string, string>;

export type NodeStringKey = keyof typeof nodeEn;

const nodeZh: Record<NodeStringKey, string> = {
  addGroup: "新建组",
  refresh: "刷新",
  addPreset: "添加新预设",
  presets: "预设",
  noPreset: "暂无预设",
  save: "保存",
  saved: "预设已保存 ✓",
  loaded: "已载入",
  renamePreset: "改名",
  deletePreset: "删除",
  noGroups: "暂无开关组",
  noGroupsHint: '点击"+ 组"创建一个',
  connected: "已连接",
  resolveAbsent: "DaVinci Resolve 未运行，或未允许外部脚本",
  hostAbsent: "未找到 DaVinci Resolve 的脚本程序 (fuscript)",
  hostAbsentHint: platformWords.zh.scriptHostHint,
  resolveAbsentHint:
    "请启动 Resolve，打开一个带时间线的项目，并将 偏好设置 → 系统 → 常规 → 外部脚本使用 设为“本地”，然后点击“刷新”。在此期间仍可创建和保存分组。",
  batch: "批量",
  allClips: "(所有素材)",
  group_tog: "群组节点树模式",
  node: "节点",
  nodes: "节点",
  "lvl.group_pre": "片段前群组",
  "lvl.clip": "片段",
  "lvl.group_post": "片段后群组",
  "lvl.timeline": "时间线",
  loadFailed: "预设载入失败",
  saveFailed: "预设未保存",
  renameFailed: "预设未改名",
  keyLabel: "快捷键:",
  setHk: "请设定快捷键",
  pressKey: "按下按键...",
  conflict: "冲突",
  conflictUnknown: "达芬奇快捷键冲突",
  bareKeyRejected: platformWords.zh.bareKeyRejected,
  bareKeyHint: "请加修饰键，例如 Shift+1",
  masterHk: "快捷键",
  masterHkOn: "总开关：开",
  masterHkOff: "总开关：关",
  masterHkHint: "全局快捷键总开关。关闭后 ZENTO+ 的快捷键不再响应（tray 菜单也可切换）。",
  sysPerm: "系统权限",
  granted: "已授权",
  denied: platformWords.zh.hotkeyDenied,
  permWarn: platformWords.zh.hotkeyPermWarn,
  accLabel: platformWords.zh.hotkeyAccessLabel ?? "",
  inputMonLabel: platformWords.zh.hotkeyInputLabel,
  inputMonNote: platformWords.zh.hotkeyInputNote,
  settingsBtn: "前往设置",
  h1: "① 刷新",
  h1d: "重新扫描当前 DaVinci Resolve 时间线节点图，发现所有已连接的节点。在节点编辑器中添加或删除节点后使用。",
  h2: "② 连接状态",
  h2d: "显示 ZENTO+ 是否成功连接到<strong>快捷键进程</strong>（即使 Resolve 在前台也能监听键盘快捷键的后台服务）。<strong>● Connected</strong> = 已就绪。<strong>○ Disconnected</strong> = 进程未运行或通信中断。<br /><br />如断开可点击 <strong>Refresh</strong> 重新连接。",
  h3: "③ 系统权限",
  h3d: platformWords.zh.hotkeyPermissionsHelp,
  h4: "④ 新建组",
  h4d: "创建一个要统一控制的 Resolve 节点组。每个组拥有独立的开关、快捷键徽章和节点列表。",
  h5: "⑤ 组卡片",
  h5d: "每张卡片代表一个组。点击左侧箭头<strong>折叠／展开</strong>。悬停名称并点击铅笔图标可<strong>重命名</strong>。",
  h6: "⑥ 开关",
  h6d: `组的主开关——一次性<strong>启用或禁用</strong>组内所有节点。当快捷键与 ${platformWords.zh.resolveOrDesktop} 冲突时，热键旁会显示红色冲突徽章。`,
  h7: "⑦ 快捷键徽章",
  h7d: "点击徽章录制键盘快捷键（例如 <kbd>F1</kbd>、<kbd>Ctrl+9</kbd>）。随时按下即可切换该组——即使 Resolve 在前台也有效。",
  h7note: `⚠️ <strong>冲突警告</strong>：如果按键已被 Resolve 占用（例如 <kbd>${platformWords.zh.memoryKeys}</kbd> = 加载记忆），红色徽章会显示冲突信息。你可以继续使用该快捷键，或换个没有冲突的按键。`,
  h8: "⑧ 节点胶囊 & 批量",
  h8d: "点击单个胶囊<strong>开关对应节点</strong>。勾选卡片底部的 <strong>Batch</strong> 复选框将该组标记为批量操作。",
  h9: "⑨ 批量模式",
  h9d: "适用于 <strong>GPU 重插件</strong>——降噪、颗粒、光晕、Dehancer、OFX 插件等。在多个组上启用批量，然后一次性触发全部开关。回放时临时关闭重型效果，再一键全部恢复。",
  h10: "⑩ 预设",
  h10d: "将当前的组配置（节点、名称、快捷键）保存为预设。一键加载——在不同镜头类型或工作流之间快速切换。",
  h11: "💡 小技巧 — 调试插件",
  h11d: "将<strong>肤色检测、曝光检测</strong>等调试插件放在专门的时间线节点区。分配到 ZENTO+ 组并设置快捷键——无需进入 Resolve 节点编辑器即可一键开关。",
  h12: "⑪ 群组节点树模式",
  h12d: "如果你使用<strong>群组调色（Color Group）</strong>，开启此开关即可看到该组的群组节点树（片段前群组／片段后群组）。<br /><br />节点顺序：<br /><strong>片段前群组</strong> — 可放 IDT、输入转换等预处理节点<br /><strong>片段</strong> — 单个素材的独立调色<br /><strong>片段后群组</strong> — 群组级别的统一调整，最后接 DRT<br /><strong>时间线</strong> — 整条时间线的全局调整<br /><br />注意：只有将素材分配到达芬奇 Color Group 后才会显示群组节点。未加入群组的素材该区域为空。",
};

export type NodeLang = "zh" | "en";

export const nodeToggleStrings: Record<NodeLang, Record<string, string>> = { zh: nodeZh, en: nodeEn };

const NODE_LANG_KEY = "ivra_nt_lang";

function readLang(): NodeLang {
  try {
    return localStorage.getItem(NODE_LANG_KEY) === "en" ? "en" : "zh";
  } catch {
    return "zh";
  }
}

let current: NodeLang | null = null;
const listeners = new Set<() => void>();

export function nodeLang(): NodeLang {
  if (current === null) current = readLang();
  return current;
}

export function setNodeLang(lang: NodeLang): void {
  current = lang;
  try {
    localStorage.setItem(NODE_LANG_KEY, lang);
  } catch {
    // the choice then lasts for this page only
  }
  for (const listener of Array.from(listeners)) listener();
}

// A text of the tab's current language; a key the table lacks shows itself.
export function nt(key: NodeStringKey | string): string {
  const table = nodeToggleStrings[nodeLang()] ?? nodeToggleStrings.zh;
  return table[key] ?? key;
}

// Redraws a view when the tab's language changes.
export function useNodeLang(): NodeLang {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    nodeLang,
    nodeLang,
  );
}

// Tests start from what local storage says.
export function reloadNodeLangForTesting(): void {
  current = null;
}
