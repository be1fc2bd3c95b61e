// The two outline fields that drive generation, with a drag handle that
// resizes the area (100 px to 60 % of the window; double-click: 240 px).
import { useRef } from 'react';

export const OUTLINE_DEFAULT = 240;

export function clampOutlineHeight(h: number, windowHeight: number | undefined): number {
  const max = windowHeight ? Math.round(windowHeight * 0.6) : 400;
  return Math.max(100, Math.min(max, Math.round(h)));
}

export interface OutlineProps {
  outline: string;
  keyDetails: string;
  height: number;
  setHeight: (h: number) => void;
  change: (field: 'outline' | 'key_details', value: string) => void;
  flush: () => void;
}

export function OutlineArea({ outline, keyDetails, height, setHeight, change, flush }: OutlineProps) {
  const drag = useRef<{ y: number; h: number } | null>(null);
  return (
    <>
      <div className="qn-outline" style={{ height }}>
        <label className="qn-outline-field">
          <span className="qn-field-label">
            本章细纲 / 关键情节 <span className="qn-muted qn-small">生成时的最高优先级输入</span>
          </span>
          <textarea
            className="qn-input"
            value={outline}
            placeholder="例：主角发现密信，决定连夜出城；途中遭伏击，暴露了隐藏实力…"
            onChange={(e) => change('outline', e.target.value)}
            onBlur={flush}
          />
        </label>
        <label className="qn-outline-field">
          <span className="qn-field-label">必须出现的细节 / 限制条件</span>
          <textarea
            className="qn-input"
            value={keyDetails}
            placeholder="例：不能让林晚知道真相；出现信物「半枚玉佩」…"
            onChange={(e) => change('key_details', e.target.value)}
            onBlur={flush}
          />
        </label>
      </div>
      <div
        className="qn-outline-handle"
        title="上下拖动调节细纲区高度；双击恢复默认"
        onPointerDown={(e) => {
          drag.current = { y: e.clientY, h: height };
          e.currentTarget.setPointerCapture(e.pointerId);
        }}
        onPointerMove={(e) => {
          if (drag.current) setHeight(clampOutlineHeight(drag.current.h + e.clientY - drag.current.y, window.innerHeight));
        }}
        onPointerUp={() => (drag.current = null)}
        onDoubleClick={() => setHeight(OUTLINE_DEFAULT)}
      />
    </>
  );
}

/** The outline area shows at first unless the window is short, where the text needs the room. */
export const outlineShownAtFirst = (windowHeight: number) => windowHeight >= 800;

const firstLine = (t: string) => t.trim().split('\n', 1)[0] ?? '';

/** The outline area folded into one line; a click opens it. */
export function OutlineFolded({ outline, keyDetails, open }: { outline: string; keyDetails: string; open: () => void }) {
  return (
    <button type="button" className="qn-outline-folded" title="点击展开细纲" onClick={open}>
      <span>
        <b>本章细纲：</b>
        {firstLine(outline) || <i className="qn-muted">未填写</i>}
      </span>
      <span>
        <b>限制条件：</b>
        {firstLine(keyDetails) || <i className="qn-muted">未填写</i>}
      </span>
    </button>
  );
}
