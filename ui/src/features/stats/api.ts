// The statistics page's commands: words written per day (with the goal and
// the streak) and model usage by day, task kind, book and model.
import { invoke } from '../../shared/bridge';
import type { ModelPrices, UsageLimits, UsageSummary, UsageSums, WritingStats } from '../../shared/answers';
export type { ModelPrices, UsageLimits, UsageSummary, UsageSums, WritingStats };

export const usageSummary = (args: { projectId?: string; from?: string; to?: string }) =>
  invoke('usage_summary', args, { failure: '读取用量失败' });
export const writingStats = (args: { projectId?: string; days?: number }) =>
  invoke('writing_stats', args, { failure: '读取字数统计失败' });
export const setDailyGoal = (words: number) => invoke('set_daily_goal', { words }, { failure: '保存失败' });
