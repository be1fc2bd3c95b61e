// The confirm ("请确认"), alert ("提示") and input ("请输入") dialogs.
//
// One dialog state serves all three: a new request replaces the open one, and
// the replaced request is answered as if cancelled (false, or null for the
// input dialog; an alert simply resolves). Messages keep their line breaks.
import { create } from 'zustand';

export type DialogKind = 'confirm' | 'alert' | 'prompt';

interface DialogState {
  open: boolean;
  kind: DialogKind;
  title: string;
  message: string;
  input: string;
  answer: ((value: boolean | string | null) => void) | null;
}

const closed: DialogState = { open: false, kind: 'alert', title: '', message: '', input: '', answer: null };

export const useDialog = create<DialogState>(() => ({ ...closed }));

const TITLES: Record<DialogKind, string> = { confirm: '请确认', alert: '提示', prompt: '请输入' };
const CANCELLED: Record<DialogKind, boolean | string | null> = { confirm: false, alert: null, prompt: null };

function request(kind: DialogKind, message: string, input = ''): Promise<boolean | string | null> {
  return new Promise((resolve) => {
    const prev = useDialog.getState();
    useDialog.setState({ open: true, kind, title: TITLES[kind], message, input, answer: resolve });
    if (prev.open && prev.answer) prev.answer(CANCELLED[prev.kind]);
  });
}

export function showConfirm(message: string): Promise<boolean> {
  return request('confirm', message) as Promise<boolean>;
}

export function showAlert(message: string): Promise<void> {
  return request('alert', message).then(() => undefined);
}

/** Answers the field text for "确定", or null for "取消", Escape and the backdrop. */
export function showPrompt(message: string, defaultText = ''): Promise<string | null> {
  return request('prompt', message, defaultText) as Promise<string | null>;
}

export function setDialogInput(input: string): void {
  useDialog.setState({ input });
}

/** Closes the open dialog: `ok` answers "确定", otherwise it is cancelled. */
export function answerDialog(ok: boolean): void {
  const s = useDialog.getState();
  if (!s.open) return;
  const value = ok ? (s.kind === 'prompt' ? s.input : true) : CANCELLED[s.kind];
  useDialog.setState({ ...closed });
  s.answer?.(value);
}

export function isDialogOpen(): boolean {
  return useDialog.getState().open;
}
