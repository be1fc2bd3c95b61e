// The routes of the page and the navigation entries of the sidebar.

export interface NavEntry {
  path: string;
  label: string;
  /** Needs an open book. */
  project: boolean;
}

export const PROJECT_NAV: NavEntry[] = [
  { path: '/workspace', label: '写作工作台', project: true },
  { path: '/outline', label: '大纲', project: true },
  { path: '/world', label: '世界观设定', project: true },
  { path: '/characters', label: '人物与关系', project: true },
  { path: '/foreshadow', label: '伏笔追踪', project: true },
];

export const GENERAL_NAV: NavEntry[] = [
  // The way home from every page, with or without an open book.
  { path: '/', label: '书架', project: false },
  { path: '/styles', label: '风格工坊', project: false },
  { path: '/stats', label: '统计', project: false },
  { path: '/compliance', label: '敏感词库', project: false },
  { path: '/settings', label: '设置', project: false },
];
