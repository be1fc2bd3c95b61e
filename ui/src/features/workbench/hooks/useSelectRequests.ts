// Places in the text asked for from outside: a search hit's range (kept
// until this chapter's text is shown), and a phrase a check located, looked
// for in the generated block not yet accepted and then in the text.
import { useEffect, type RefObject } from 'react';
import { useBook } from '../../../shared/book';
import { useTasks } from '../../../shared/tasks';
import { toast } from '../../../shared/toasts';
import { locateRequest, rangeRequest, takeRange } from '../../../shared/editorEvents';
import { locateIn, pendingGeneration } from '../editor/pending';
import { usePipeline } from '../store/pipelineStore';
import { workbenchUi } from '../store/workbenchUi';
import type { Fields } from './useChapterDraft';

export function useSelectRequests(
  chapterId: string,
  loaded: boolean,
  fieldsRef: RefObject<Fields | null>,
  select: (start: number, end: number) => void,
  markPending: (range: [number, number] | null) => void,
) {
  useEffect(() => {
    if (!loaded) return;
    const pending = takeRange(chapterId);
    if (pending) select(pending.start, pending.end);
    return rangeRequest.on((r) => {
      if (r.chapterId === chapterId && takeRange(chapterId)) select(r.start, r.end);
    });
  }, [loaded, chapterId, select]);

  useEffect(
    () =>
      locateRequest.on(({ phrase }) => {
        // The findings are about the generated text: while it waits in the
        // editor the phrase is looked for there first, even when the saved
        // text holds it too.
        const st = useBook.getState();
        const p = pendingGeneration(usePipeline.getState().generation, useTasks.getState().byKind.generation, st.currentProjectId, chapterId);
        const inPending = p && p.key !== workbenchUi.getState().dismissedGeneration ? locateIn(p.text, phrase) : null;
        if (inPending) {
          markPending([...inPending]);
          return;
        }
        const text = fieldsRef.current?.id === chapterId ? fieldsRef.current.content : '';
        const inText = locateIn(text, phrase);
        if (inText) {
          markPending(null);
          select(inText[0], inText[1]);
        } else toast('未在当前正文中找到该位置片段', 'info');
      }),
    [chapterId, fieldsRef, select, markPending],
  );
}
