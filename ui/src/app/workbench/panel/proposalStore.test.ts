import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeCore } from '../../../test/fakeCore';
import { resetAppStore, useApp } from '../../store';
import { acceptProposal, rejectProposal, undoProposal, useQueue, type Proposal } from './proposalStore';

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
    resetAppStore();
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
    useApp.setState({ currentProjectId: null });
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
