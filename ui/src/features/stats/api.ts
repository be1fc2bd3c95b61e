// The statistics page's commands: words written per day (with the goal and
// the streak) and model usage by day, task kind, book and model.
import { invoke } from '../../shared/bridge';
import type { ModelPrices, UsageLimits, UsageSummary, UsageSums, WritingStats } from '../../shared/answers';
export type { ModelPrices, UsageLimits, UsageSummary, UsageSums, WritingStats };

const quiet = { quiet: true };

export const usageSummary = (args: { projectId?: string; from?: string; to?: string }) =>
  invoke('usage_summary', args, { failure: '读取用量失败' });
export const writingStats = (args: { projectId?: string; days?: number }) =>
  invoke('writing_stats', args, { failure: '读取字数统计失败' });
export const todayStats = (projectId: string) => invoke('writing_stats', { projectId, days: 1 }, quiet);
export const setDailyGoal = (words: number) => invoke('set_daily_goal', { words }, { failure: '保存失败' });
export const getUsageLimits = () => invoke('get_usage_limits', {}, quiet);
export const setUsageLimits = (limits: Partial<Pick<UsageLimits, 'dailyTokens' | 'dailyCost' | 'memoryBuildCost'>>) =>
  invoke('set_usage_limits', limits, { failure: '保存失败' });
export const getModelPrices = () => invoke('get_model_prices', {}, quiet);
export const setModelPrices = (prices: { currency?: string; models?: Record<string, { input: number; output: number } | null> }) =>
  invoke('set_model_prices', prices, { failure: '保存失败' });
