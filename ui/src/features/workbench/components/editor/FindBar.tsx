// The find bar at the top right of the text area (Ctrl+F). Matches are
// exact and case-sensitive; "全部" saves a snapshot of the text first.
import { useEffect, useMemo, useRef, useState } from 'react';
import { showConfirm } from '../../../../shared/dialogs';
import { isPlainEnter, isPlainEscape } from '../../../../shared/keys';
import { toast } from '../../../../shared/toasts';
import { findMatches, matchCounter, replaceAll, replaceAllQuestion, replaceAt } from '../../editor/findText';

export interface FindBarProps {
  text: string;
  /** Selects a range in the text area (scrolling it into view). */
  select: (start: number, end: number) => void;
  /** Replaces the whole text (saved like typing). */
  setText: (text: string) => void;
  /** Saves a snapshot of the text before a replace-all (failures ignored). */
  snapshot: (text: string) => Promise<void>;
  close: () => void;
  focusToken: number;
}

export function FindBar({ text, select, setText, snapshot, close, focusToken }: FindBarProps) {
  const [search, setSearch] = useState('');
  const [replacement, setReplacement] = useState('');
  const [current, setCurrent] = useState(0);
  const searchRef = useRef<HTMLInputElement>(null);
  const matches = useMemo(() => findMatches(text, search), [text, search]);
  const none = matches.length === 0;

  useEffect(() => {
    searchRef.current?.focus();
    searchRef.current?.select();
  }, [focusToken]);

  const go = (to: number) => {
    if (none) return;
    const i = ((to % matches.length) + matches.length) % matches.length;
    setCurrent(i);
    select(matches[i], matches[i] + search.length);
  };
  const replaceOne = () => {
    if (none) return;
    const i = current % matches.length;
    setText(replaceAt(text, matches[i], search, replacement));
  };
  const replaceEvery = async () => {
    if (none) return;
    const before = text;
    if (!(await showConfirm(replaceAllQuestion(matches.length, search, replacement)))) return;
    await snapshot(before);
    const r = replaceAll(before, search, replacement);
    setText(r.text);
    toast(`已替换 ${r.count} 处`);
  };
  const keys = (onEnter: (shift: boolean) => void) => (e: React.KeyboardEvent) => {
    if (isPlainEscape(e)) {
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (isPlainEnter(e)) {
      e.preventDefault();
      onEnter(e.shiftKey);
    }
  };

  return (
    <div className="qn-findbar" role="search">
      <input
        ref={searchRef}
        className="qn-input"
        placeholder="查找（区分大小写）"
        value={search}
        onChange={(e) => {
          setSearch(e.target.value);
          setCurrent(0);
        }}
        onKeyDown={keys((shift) => go(shift ? current - 1 : current + 1))}
      />
      <span className="qn-findbar-count" data-testid="find-count">
        {matchCounter(search, matches.length, current)}
      </span>
      <button type="button" className="qn-icon-btn" title="上一处（Shift+Enter）" disabled={none} onClick={() => go(current - 1)}>
        ↑
      </button>
      <button type="button" className="qn-icon-btn" title="下一处（Enter）" disabled={none} onClick={() => go(current + 1)}>
        ↓
      </button>
      <input
        className="qn-input"
        placeholder="替换为…"
        value={replacement}
        onChange={(e) => setReplacement(e.target.value)}
        onKeyDown={keys(() => replaceOne())}
      />
      <button type="button" className="qn-btn" title="替换当前一处" disabled={none} onClick={replaceOne}>
        替换
      </button>
      <button type="button" className="qn-btn" title="替换全部（自动存快照）" disabled={none} onClick={() => void replaceEvery()}>
        全部
      </button>
      <button type="button" className="qn-icon-btn" title="关闭（Esc）" aria-label="关闭查找" onClick={close}>
        ×
      </button>
    </div>
  );
}
