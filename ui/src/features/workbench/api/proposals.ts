// The proposal queue's commands: the queue of a book, and accepting,
// rejecting, undoing one proposal or accepting them all.
import { invoke } from '../../../shared/bridge';

export const proposalQueue = (projectId: string) => invoke('proposal_queue', { projectId }, { quiet: true });
export const acceptProposal = (id: string) => invoke('accept_proposal', { id }, { failure: '接受失败' });
export const rejectProposal = (id: string) => invoke('reject_proposal', { id }, { failure: '拒绝失败' });
export const undoProposal = (id: string) => invoke('undo_proposal', { id }, { failure: '撤销失败' });
export const acceptAllProposals = (projectId: string) =>
  invoke('accept_all_proposals', { projectId }, { failure: '全部接受失败' });
