// The memory build of the core: its estimate, the job (kind "memory_build")
// and the run it keeps across restarts.
import { invoke } from '../../shared/bridge';
import type { FailedChapter, MemoryEstimate, MemoryRun } from '../../shared/answers';
export type { FailedChapter, MemoryEstimate, MemoryRun };

export { MEMORY_KIND } from '../../shared/tasks';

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
