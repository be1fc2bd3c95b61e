import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeCore } from '../../../test/fakeCore';
import { resetBookStore, useBook } from '../../../shared/book';
import { acceptProposal, groupByChapter, rejectProposal, undoProposal, useQueue, type Proposal } from './proposalStore';

const p = (id: string): Proposal => ({
  id,
  project_id: 'b1',
  target_type: 'character',
  target_label: '林晚',
  change_summary: '受伤',
  status: 'pending',
  change_rows: [],
});

describe('proposal queue actions', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    resetBookStore();
    useQueue.setState({ busy: false, pending: [], undoable: [], projectId: null });
  });

  it('runs one action at a time: a second click of any button while one runs sends nothing', async () => {
    let release: () => void = () => {};
    const core = fakeCore({
      accept_proposal: () => new Promise((r) => (release = () => r({ accepted: true }))),
      reject_proposal: () => null,
      undo_proposal: () => null,
      proposal_queue: () => ({ pending: [], undoable: [] }),
    });
    useBook.setState({ currentProjectId: null });
    const first = acceptProposal(p('a'));
    await vi.waitFor(() => expect(core.count('accept_proposal')).toBe(1));
    expect(useQueue.getState().busy).toBe(true);
    await Promise.all([acceptProposal(p('a')), rejectProposal(p('b')), undoProposal(p('c'))]);
    expect(core.names().filter((n) => n !== 'proposal_queue')).toEqual(['accept_proposal']);
    release();
    await first;
    expect(useQueue.getState().busy).toBe(false);
    await rejectProposal(p('b'));
    expect(core.count('reject_proposal')).toBe(1);
  });
});

describe('proposals grouped by chapter', () => {
  const from = (id: string, seq: number | null, title = ''): Proposal => ({ ...p(id), source_chapter_seq: seq, source_chapter_title: title });

  it('orders the groups by chapter, keeps the queue order inside, and puts chapterless ones last', () => {
    const groups = groupByChapter([from('a', 12, '雨落'), from('b', null), from('c', 3, '风起'), from('d', 12, '雨落')]);
    expect(groups.map((g) => [g.label, g.items.map((x) => x.id)])).toEqual([
      ['第3章《风起》', ['c']],
      ['第12章《雨落》', ['a', 'd']],
      ['其他', ['b']],
    ]);
  });

  it('shows one unlabelled list when everything came from one chapter', () => {
    expect(groupByChapter([from('a', 2), from('b', 2)])).toEqual([{ label: '', items: [from('a', 2), from('b', 2)] }]);
    expect(groupByChapter([])).toEqual([]);
  });
});
