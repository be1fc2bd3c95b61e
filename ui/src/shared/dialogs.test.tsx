import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DialogHost } from './DialogHost';
import { answerDialog, showAlert, showConfirm, showPrompt } from './dialogs';
import { Modal } from './Modal';
import { TOAST_LIMIT, TOAST_MS, toast, useToasts } from './toasts';

afterEach(() => {
  act(() => answerDialog(false));
  cleanup();
});

describe('shared dialogs', () => {
  it('answers a replaced request as cancelled', async () => {
    const first = showConfirm('删除？');
    const second = showPrompt('新名字', '旧名');
    await expect(first).resolves.toBe(false);
    answerDialog(true);
    await expect(second).resolves.toBe('旧名');
  });

  it('keeps line breaks and shows the title of each kind', () => {
    render(<DialogHost />);
    act(() => void showAlert('第一行\n第二行'));
    expect(screen.getByRole('alertdialog', { name: '提示' }).textContent).toContain('第一行\n第二行');
    act(() => void showConfirm('真的？'));
    expect(screen.getByRole('alertdialog', { name: '请确认' })).toBeTruthy();
  });

  it('ignores Enter and Escape that end an input-method composition', async () => {
    render(<DialogHost />);
    let answer: Promise<string | null> = Promise.resolve(null);
    act(() => {
      answer = showPrompt('书名', '');
    });
    const input = screen.getByRole('textbox');
    fireEvent.change(input, { target: { value: '星海' } });
    fireEvent.keyDown(input, { key: 'Enter', keyCode: 229 });
    fireEvent.keyDown(window, { key: 'Escape', isComposing: true });
    expect(screen.queryByRole('alertdialog')).toBeTruthy();
    fireEvent.keyDown(input, { key: 'Enter', keyCode: 13 });
    await expect(answer).resolves.toBe('星海');
  });

  it('closes only the topmost modal on Escape', () => {
    const closeLower = vi.fn();
    const closeUpper = vi.fn();
    render(
      <>
        <Modal open title="下层" onClose={closeLower} />
        <Modal open title="上层" onClose={closeUpper} />
      </>,
    );
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(closeUpper).toHaveBeenCalledTimes(1);
    expect(closeLower).not.toHaveBeenCalled();
  });
});

describe('toasts', () => {
  it('keeps the newest five and drops each after its time', () => {
    vi.useFakeTimers();
    try {
      useToasts.setState({ items: [] });
      for (let i = 1; i <= 6; i++) toast(`t${i}`);
      expect(useToasts.getState().items.map((t) => t.message)).toEqual(['t2', 't3', 't4', 't5', 't6']);
      expect(useToasts.getState().items).toHaveLength(TOAST_LIMIT);
      vi.advanceTimersByTime(TOAST_MS);
      expect(useToasts.getState().items).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
