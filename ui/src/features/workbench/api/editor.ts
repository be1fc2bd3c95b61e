// The editor's commands besides saving (editor/saver.ts): a local rewrite
// started on the selection and applied back, and finalisation.
import { invoke } from '../../../shared/bridge';
import type { ArgsOf } from '../../../shared/commands';
import { baseOf, withBase } from '../../../shared/revisions';

export const startRewrite = (args: ArgsOf<'start_rewrite'>) => invoke('start_rewrite', args, { failure: '改写失败' });

/** Applies the rewrite result to `content` (the editor's text) on the revision the editor shows. */
export const applyRewrite = (projectId: string, chapterId: string, content: string | undefined) =>
  invoke('apply_rewrite', withBase({ projectId, chapterId, content }, baseOf('chapter', chapterId)), { failure: '替换失败' });

export const startFinalize = (projectId: string, chapterId: string, refinalize: boolean, content: string) =>
  invoke('start_finalize', withBase({ projectId, chapterId, refinalize, content }, baseOf('chapter', chapterId)), {
    failure: '定稿失败',
  });

/** Today's written 字 of the book (the list's footer). */
/** Today's words of the book, the daily goal and the streak. */
export const dayStats = (projectId: string) => invoke('writing_stats', { projectId, days: 1 }, { quiet: true });
