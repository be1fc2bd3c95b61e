// The task kinds a usage row may name, as the author reads them, and the
// colour each keeps in the stacked chart (the same kind, the same colour,
// whatever the range).
const LABELS: Record<string, string> = {
  generation: '章节生成',
  correction: '自动修正',
  check: '一致性检查',
  rewrite: '局部改写',
  chapter_summary: '章节摘要',
  arc_summary: '卷摘要',
  book_summary: '全书摘要',
  extraction: '设定提取',
  memory_build: '建立记忆',
  finalize: '定稿',
  style_assistant: '风格助手',
  character_tools: '人物工具',
  connection_test: '连接测试',
  other: '其他',
};

const PALETTE = ['#c0563d', '#3d7ac0', '#5a9e4b', '#c89a2c', '#8a5bb5', '#2c9c9a', '#d0739a', '#6f6f6f', '#9c6b3d', '#4b5fb0', '#7fa83a', '#b04b4b'];
const ORDER = Object.keys(LABELS);

export function kindLabel(kind: string): string {
  return LABELS[kind] ?? kind;
}

export function kindColor(kind: string): string {
  const i = ORDER.indexOf(kind);
  if (i >= 0) return PALETTE[i % PALETTE.length];
  let h = 0;
  for (const ch of kind) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  return PALETTE[h % PALETTE.length];
}
