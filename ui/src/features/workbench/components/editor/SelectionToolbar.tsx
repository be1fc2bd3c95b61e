// The floating toolbar over a selection: "重写", "扩写", "润色", each with an
// optional instruction, started as the rewrite job of the core.
import { useState } from 'react';
import { isPlainEnter, isPlainEscape } from '../../../../shared/keys';

export const REWRITE_MODES = [
  { mode: 'rewrite', label: '重写' },
  { mode: 'expand', label: '扩写' },
  { mode: 'polish', label: '润色' },
] as const;

export interface ToolbarProps {
  left: number;
  top: number;
  selected: number;
  busy: boolean;
  run: (mode: string, instruction: string) => void;
}

export function SelectionToolbar({ left, top, selected, busy, run }: ToolbarProps) {
  const [mode, setMode] = useState<string | null>(null);
  const [instruction, setInstruction] = useState('');
  const label = REWRITE_MODES.find((m) => m.mode === mode)?.label;
  return (
    <div
      className="qn-seltool"
      style={{ left, top }}
      data-testid="selection-toolbar"
      // Pressing on the toolbar keeps focus and the selection in the text area.
      onMouseDown={(e) => {
        if (!(e.target instanceof HTMLInputElement)) e.preventDefault();
      }}
    >
      <span className="qn-muted qn-small">已选 {selected} 字</span>
      {mode === null ? (
        REWRITE_MODES.map((m) => (
          <button key={m.mode} type="button" className="qn-btn" title="可填附加要求后执行" disabled={busy} onClick={() => setMode(m.mode)}>
            {m.label}
          </button>
        ))
      ) : (
        <>
          <strong>{label}</strong>
          <input
            className="qn-input qn-seltool-input"
            autoFocus
            placeholder="想怎么改？可留空直接执行"
            value={instruction}
            onChange={(e) => setInstruction(e.target.value)}
            onKeyDown={(e) => {
              if (isPlainEnter(e)) {
                e.preventDefault();
                if (!busy) run(mode, instruction);
              } else if (isPlainEscape(e)) {
                e.preventDefault();
                e.stopPropagation();
                setMode(null);
              }
            }}
          />
          <button type="button" className="qn-btn qn-btn-primary" disabled={busy} onClick={() => run(mode, instruction)}>
            执行
          </button>
          <button type="button" className="qn-icon-btn" title="取消" aria-label="取消" onClick={() => setMode(null)}>
            ×
          </button>
        </>
      )}
    </div>
  );
}
