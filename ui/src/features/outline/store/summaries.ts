// The open book's summaries (chapter, arc and book), read with the rest of
// the book (see shared/book.ts): the outline page's memory cards show them.
import { create } from 'zustand';
import { listSummaries } from '../api';
import { isOpenBook, type BookList } from '../../../shared/book';
import { normalizeSummaries } from '../../../shared/normalize';
import type { Summary } from '../../../shared/records';

export const useSummaries = create<{ summaries: Summary[] }>(() => ({ summaries: [] }));

export const summaryLists: BookList = {
  async load(projectId) {
    const rows = await listSummaries(projectId);
    if (isOpenBook(projectId)) useSummaries.setState({ summaries: normalizeSummaries(rows) });
  },
  clear() {
    useSummaries.setState({ summaries: [] });
  },
};
