// Splitting one chapter-to-be: its lines as read from the file; the author
// picks the line where the new chapter begins, its title, and whether that
// line is the heading (left out of the text) or the first line of the text.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Modal } from '../../../shared/Modal';
import { rowLines } from '../api';
import { splitAt, type PlanRow, type SplitLine } from '../plan';

const HEADING_MAX = 30;

export function SplitDialog({
  previewId,
  rows,
  index,
  nextKey,
  onDone,
}: {
  previewId: string;
  rows: PlanRow[];
  index: number;
  nextKey: () => number;
  onDone: (rows: PlanRow[] | null) => void;
}) {
  const row = rows[index];
  const [lines, setLines] = useState<SplitLine[] | null>(null);
  const [at, setAt] = useState<number | null>(null);
  const [title, setTitle] = useState('');
  const [isHeading, setIsHeading] = useState(true);

  // Read once per opened row (the row's ranges and the callback as they are then).
  const opened = useRef({ ranges: row.ranges, onDone });
  useLayoutEffect(() => {
    opened.current = { ranges: row.ranges, onDone };
  });
  useEffect(() => {
    let live = true;
    const { ranges, onDone: done } = opened.current;
    rowLines(previewId, ranges)
      .then((l) => live && setLines(l))
      .catch(() => live && done(null));
    return () => {
      live = false;
    };
  }, [previewId, row.key]);

  const first = row.ranges[0]?.[0];
  const pick = (l: SplitLine) => {
    const text = l.text.trim();
    setAt(l.n);
    const short = text.length > 0 && text.length <= HEADING_MAX;
    setIsHeading(short);
    setTitle(short ? text : '');
  };

  const confirm = () => {
    if (at === null || !lines) return;
    onDone(splitAt(rows, index, at, title, isHeading, lines, nextKey()));
  };

  return (
    <Modal
      open
      title={`拆分「${row.title}」`}
      width={640}
      onClose={() => onDone(null)}
      footer={
        <>
          <button type="button" className="qn-btn" onClick={() => onDone(null)}>
            取消
          </button>
          <button type="button" className="qn-btn qn-btn-primary" disabled={at === null} onClick={confirm}>
            拆分
          </button>
        </>
      }
    >
      <div className="qn-muted">点选新章节开始的那一行：</div>
      {lines === null ? (
        <div className="qn-muted">正在读取…</div>
      ) : (
        <ol className="qn-split-lines">
          {lines.map((l) =>
            l.text.trim() === '' ? null : (
              <li key={l.n}>
                <button
                  type="button"
                  className={`qn-split-line${at === l.n ? ' qn-split-line-on' : ''}`}
                  disabled={l.n === first}
                  onClick={() => pick(l)}
                >
                  {l.text}
                </button>
              </li>
            ),
          )}
        </ol>
      )}
      {at !== null ? (
        <div className="qn-split-form">
          <label className="qn-field">
            <span className="qn-field-label">新章节标题</span>
            <input className="qn-input" aria-label="新章节标题" value={title} onChange={(e) => setTitle(e.target.value)} />
          </label>
          <label>
            <input type="checkbox" checked={isHeading} onChange={(e) => setIsHeading(e.target.checked)} />
            这一行是标题（不放进正文）
          </label>
        </div>
      ) : null}
    </Modal>
  );
}
