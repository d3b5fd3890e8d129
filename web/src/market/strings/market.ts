// The market's texts in both UI languages.

import { registerDict } from "../../lib";

export const marketEn: Record<string, string> = {
  "market.emptyHint": "Create your first plugin in Admin.",
  "market.emptyTitle": "No plugins yet",
  "market.loadFailed": "Failed to load catalog",
  "market.loadingCatalog": "Loading catalog...",
  "market.noMatchHint": "Try changing the search query or clearing the filters.",
  "market.noMatchTitle": "No plugins match your filters",
  "market.refreshFailed": "Catalog refresh failed",
  "market.refreshed": "Catalog refreshed",
  "market.refreshing": "Refreshing catalog...",
  "market.reloadCatalog": "Reload catalog",
  "market.retry": "Retry",
  "market.sortLabel": "Sort",
  "market.statusLabel": "Status",
  "market.typeLabel": "Type",
  "market.unexpectedError": "An unexpected error occurred.",
  "market.view": "View",
  "market.railLabel": "Stories",
};

export const marketZh: Record<string, string> = {
  "market.emptyHint": "在管理后台创建第一个插件。",
  "market.emptyTitle": "还没有插件",
  "market.loadFailed": "无法加载目录",
  "market.loadingCatalog": "正在加载目录...",
  "market.noMatchHint": "试试更换搜索词或清除筛选条件。",
  "market.noMatchTitle": "没有符合筛选条件的插件",
  "market.refreshFailed": "目录刷新失败",
  "market.refreshed": "目录已刷新",
  "market.refreshing": "正在刷新目录...",
  "market.reloadCatalog": "重新加载目录",
  "market.retry": "重试",
  "market.sortLabel": "排序",
  "market.statusLabel": "状态",
  "market.typeLabel": "类型",
  "market.unexpectedError": "发生了意外错误。",
  "market.view": "查看",
  "market.railLabel": "精选内容",
};

registerDict("en", marketEn);
registerDict("zh", marketZh);
