// Toasts at the top right: the newest five are kept, each leaves 2800 ms
// after it was added. Ids come from a counter.
import { create } from 'zustand';

export type ToastTone = 'success' | 'info' | 'error';

export interface Toast {
  id: number;
  message: string;
  tone: ToastTone;
}

export const TOAST_LIMIT = 5;
export const TOAST_MS = 2800;

interface ToastState {
  items: Toast[];
}

export const useToasts = create<ToastState>(() => ({ items: [] }));

let nextId = 1;

export function toast(message: string, tone: ToastTone = 'success'): number {
  const id = nextId++;
  useToasts.setState((s) => ({ items: [...s.items, { id, message, tone }].slice(-TOAST_LIMIT) }));
  setTimeout(() => dismissToast(id), TOAST_MS);
  return id;
}

export function dismissToast(id: number): void {
  useToasts.setState((s) => ({ items: s.items.filter((t) => t.id !== id) }));
}
