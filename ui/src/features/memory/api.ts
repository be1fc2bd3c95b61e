// The memory build of the core: its estimate, the job (kind "memory_build")
// and the run it keeps across restarts.
import { invoke } from '../../shared/bridge';

export const MEMORY_KIND = 'memory_build';

export interface MemoryEstimate {
  chapters: number;
  fromSeq: number | null;
  toSeq: number | null;
  calls: { summary: number; extraction: number; arc: number; book: number; embedding: number };
  modelCalls: number;
  inputTokens: number;
  outputTokens: number;
  seconds: number;
  /** What it would cost at the active model's price, against the usage limits. */
  cost?: { cost: number | null; currency: string; warning: string | null };
}

export interface FailedChapter {
  chapterId: string;
  title: string;
  seqNo: number | null;
  error: string;
}

/** The stored run of a book, as memory_build_state reports it. */
export interface MemoryRun {
  status: 'running' | 'paused' | 'done' | 'cancelled';
  interrupted: boolean;
  next: number;
  segmentFrom: number;
  total: number;
  markFinal: boolean;
  failed: FailedChapter[];
  built: number;
  proposals: number;
  /** Why a usage limit paused the run. */
  pauseReason?: string;
}

/** The progress record of a running job. */
export interface MemoryProgress {
  step: string;
  message: string;
  done?: number;
  total?: number;
  etaSeconds?: number;
  failed?: FailedChapter[];
  proposals?: number;
  seqNo?: number | null;
  chapterTitle?: string;
}

export function estimateMemory(projectId: string, fromSeq: number | null, toSeq: number | null): Promise<MemoryEstimate> {
  return invoke('estimate_memory_build', { projectId, fromSeq, toSeq }, { quiet: true });
}

export function memoryRun(projectId: string): Promise<MemoryRun | null> {
  return invoke('memory_build_state', { projectId }, { quiet: true });
}

export function startMemory(args: {
  projectId: string;
  fromSeq?: number | null;
  toSeq?: number | null;
  markFinal?: boolean;
  resume?: boolean;
  retry?: string[];
}): Promise<unknown> {
  return invoke('start_memory_build', args, { failure: '建立记忆失败' });
}

export const pauseMemory = () => invoke('pause_memory_build', {}, { failure: '暂停失败' });
export const stopMemory = () => invoke('stop_memory_build', {}, { failure: '停止失败' });
export const discardMemory = (projectId: string) => invoke('discard_memory_build', { projectId }, { failure: '放弃失败' });
